import java.nio.file.Files;
import java.nio.file.Path;
import kvo.io.VELKCommDriver;

/** A program of a user's own: loads the installed library by name and names the file the JVM mapped. */
public class LoadInstalled {
    public static void main(String[] args) throws Exception {
        System.out.println("version " + VELKCommDriver.nativeGetVersion());
        Files.readAllLines(Path.of("/proc/self/maps")).stream()
                .filter(line -> line.contains("libvelkSerial"))
                .map(line -> line.substring(line.indexOf('/')))
                .distinct()
                .forEach(file -> System.out.println("loaded " + file));
    }
}

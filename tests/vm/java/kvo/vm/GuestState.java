package kvo.vm;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** What the guest's kernel shows of its programs and of itself, for the reports of checks that failed. */
final class GuestState {
    private GuestState() {}

    /** The file's text, "?" when it cannot be read (a task that ended, a file the kernel does not offer). */
    static String read(Path file) {
        try {
            return Files.readString(file);
        } catch (IOException | RuntimeException e) {
            return "?";
        }
    }

    /** The last {@code count} lines of the kernel's log. */
    static String kernelLog(int count) {
        try {
            Process dmesg = new ProcessBuilder("dmesg").redirectErrorStream(true).start();
            List<String> lines = new String(dmesg.getInputStream().readAllBytes()).lines().toList();
            dmesg.waitFor();
            return "the kernel's log ends:\n" + indent(lines.subList(Math.max(0, lines.size() - count), lines.size()));
        } catch (IOException e) {
            return "(no kernel log: " + e + ")";
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "(no kernel log: interrupted)";
        }
    }

    /**
     * The processes named {@code comm}: "process PID (COMM): task TID in state S, waiting in WCHAN" and the
     * kernel stack for each of their tasks, or that none runs.
     */
    static String program(String comm) {
        List<String> found = new ArrayList<>();
        try (DirectoryStream<Path> processes = Files.newDirectoryStream(Path.of("/proc"), "[0-9]*")) {
            for (Path process : processes) {
                if (!read(process.resolve("comm")).strip().equals(comm)) {
                    continue;
                }
                try (DirectoryStream<Path> tasks = Files.newDirectoryStream(process.resolve("task"))) {
                    for (Path task : tasks) {
                        String stat = read(task.resolve("stat"));
                        int end = stat.lastIndexOf(')');
                        found.add("process " + process.getFileName() + " (" + comm + "): task " + task.getFileName()
                                + " in state " + (end < 0 ? "?" : stat.substring(end + 2, end + 3)) + ", waiting in "
                                + read(task.resolve("wchan")).strip() + ", kernel stack:\n"
                                + read(task.resolve("stack")).strip().replaceAll("(?m)^", "    "));
                    }
                } catch (IOException gone) {
                    found.add("process " + process.getFileName() + " (" + comm + ") ended while it was looked at");
                }
            }
        } catch (IOException e) {
            return "(no /proc: " + e + ")";
        }
        return found.isEmpty() ? "no process " + comm + " runs" : String.join("\n", found);
    }

    /** The lines, each indented by four spaces. */
    static String indent(List<String> lines) {
        return "    " + String.join("\n    ", lines);
    }
}

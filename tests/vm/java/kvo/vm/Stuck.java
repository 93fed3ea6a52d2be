package kvo.vm;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * What a check that ran out of time waits for: the Java stack of its thread
 * and the kernel's view of every task of the guest that sleeps
 * uninterruptibly (state D), with the function it sleeps in and its kernel
 * stack. A thread held in the kernel cannot be ended from Java; the runner
 * leaves it and goes on.
 */
final class Stuck {
    private Stuck() {}

    static String describe(Thread check) {
        StringBuilder text = new StringBuilder();
        text.append("guest kernel ").append(GuestState.read(Path.of("/proc/sys/kernel/osrelease")).strip()).append(" (")
                .append(GuestState.read(Path.of("/proc/version")).strip()).append("); the check's thread waits in:");
        for (StackTraceElement frame : check.getStackTrace()) {
            text.append("\n    at ").append(frame);
        }
        for (Thread other : Thread.getAllStackTraces().keySet()) {
            StackTraceElement[] frames = other.getStackTrace();
            if (other != check && frames.length > 0 && frames[0].isNativeMethod()
                    && frames[0].getClassName().startsWith("kvo.io.")) {
                text.append("\nthread \"").append(other.getName()).append("\" is in ").append(frames[0]);
            }
        }
        for (String task : tasksInUninterruptibleSleep()) {
            text.append('\n').append(task);
        }
        text.append('\n').append(GuestState.program("ffs-cp210x"));
        return text.toString();
    }

    /** "task TID (COMM) of process PID (COMM) sleeps uninterruptibly in WCHAN", with the kernel stack. */
    static List<String> tasksInUninterruptibleSleep() {
        List<String> found = new ArrayList<>();
        try (DirectoryStream<Path> processes = Files.newDirectoryStream(Path.of("/proc"), "[0-9]*")) {
            for (Path process : processes) {
                try (DirectoryStream<Path> tasks = Files.newDirectoryStream(process.resolve("task"))) {
                    for (Path task : tasks) {
                        String stat = GuestState.read(task.resolve("stat"));
                        int end = stat.lastIndexOf(')');
                        if (end < 0 || !stat.startsWith("D", end + 2)) {
                            continue;
                        }
                        found.add("task " + task.getFileName() + " (" + GuestState.read(task.resolve("comm")).strip()
                                + ") of process " + process.getFileName() + " ("
                                + GuestState.read(process.resolve("comm")).strip() + ") sleeps uninterruptibly in "
                                + GuestState.read(task.resolve("wchan")).strip() + ", kernel stack:\n"
                                + GuestState.read(task.resolve("stack")).strip().replaceAll("(?m)^", "    "));
                    }
                } catch (IOException gone) {
                    // the process ended while it was looked at
                }
            }
        } catch (IOException e) {
            found.add("(no /proc: " + e + ")");
        }
        return found;
    }
}

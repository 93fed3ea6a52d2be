package kvo.tools;

/** The helper programs velk starts (socat, stty). */
final class Programs {
    private Programs() {
    }

    /**
     * A builder for {@code command}, merging its standard error into its
     * output. What is preloaded into the JVM (a sanitizer runtime in a
     * sanitized build, possibly of another word size) is not passed on.
     */
    static ProcessBuilder of(String... command) {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("LD_PRELOAD");
        return builder;
    }
}

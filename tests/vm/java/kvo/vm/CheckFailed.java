package kvo.vm;

/** A guest check found the port behaving otherwise than expected. */
final class CheckFailed extends AssertionError {
    CheckFailed(String message) {
        super(message);
    }

    @Override
    public String toString() {
        return getMessage();
    }
}

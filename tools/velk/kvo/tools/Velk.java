package kvo.tools;

public final class Velk {
    public static void main(String[] args) {
    }
}

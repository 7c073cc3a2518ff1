// A native method that misuses JNI on purpose: the harness must turn the JVM's
// -Xcheck:jni warning about it into a failed test.
package com.kelvrainc.test;

public final class JniCheckProbe {
    static {
        System.loadLibrary("kel_jni_check_probe");
    }

    private JniCheckProbe() {}

    private static native int lengthWithExceptionPending(String text);

    public static void main(String[] args) {
        System.out.println("length " + lengthWithExceptionPending("probe"));
    }
}

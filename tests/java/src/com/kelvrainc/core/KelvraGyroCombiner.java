// The Java side of the sensor-fusion binding, as the application declares it.
package com.kelvrainc.core;

public final class KelvraGyroCombiner {
    static {
        System.loadLibrary("kelvra_gyrocombiner_jni");
    }

    private KelvraGyroCombiner() {}

    public static native long createNativeObject();
    public static native void deleteNativeObject(long obj);
    public static native String nativeGetVersion();
    public static native int initialize(long obj);
    public static native int finish(long obj);
    public static native int setMode(long obj, int mode);
    public static native int setAppState(long obj, int state);
    public static native int setRotation(long obj, int rotation);
    public static native int setSensorReliability(long obj, int a, int b);
    public static native int setOffsetMode(long obj, int mode);
    public static native int setOffset(long obj, Object sample, int type);
    public static native int setSensorData(long obj, Object[] samples, int type);
    public static native int calc(long obj);
    public static native int outputRotationMatrix3x3(long obj, int mode, double[] out);
    public static native int outputRotationAngle(long obj, double[] out);
}

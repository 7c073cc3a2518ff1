// The record of the engine stand-in that the panorama tests load in place of
// the engine: every export call as one line, and the stand-in's answers.
package com.kelvrainc.test;

public final class EngineRecord {
    private EngineRecord() {}

    public static native String[] calls();
    public static native void reset();
    public static native void setStatus(String function, int status);
    public static native void setAttachDirection(int direction);
    public static native void setRecommendedSize(int width, int height);
    public static native void setEndStatus(int status);
    // The Android log stand-in's record, "priority/tag: text" per message;
    // clearLog also stops its copy to stderr.
    public static native String[] log();
    public static native void clearLog();
}

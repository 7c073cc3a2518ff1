// What the sweep integration test holds the binding to, computed natively by
// the code the engine's own end-to-end test uses: the frames of the synthetic
// yaw sweep, the same sweep driven straight through the engine's C exports in
// this process, the gallery data of the binding's capture, the figures
// against the generated world, and a count of the native blocks the engine
// and the binding allocate.
package com.kelvrainc.test;

public final class SweepTruth {
    static {
        System.loadLibrary("kel_java_sweep");
    }

    private SweepTruth() {}

    // What a capture ends with; filled by direct and galleryData.
    public static final class Capture {
        public int status = -1;
        public int endStatus = -1;
        public int width;
        public int height;
        public int[] clip = new int[4];
        public byte[] output;
        public byte[] preview;
        public int galleryStatus = -1;
        public byte[] gallery;
        // full width and height, cropped left, top, width and height
        public int[] galleryInfo = new int[6];
    }

    // The gallery data asks for two dates; both paths give these.
    public static final String FIRST_DATE = "2026:12:14 10:00:00";
    public static final String LAST_DATE = "2026:12:14 10:00:09";

    // A semi-planar 4:2:0 frame, U first, of a camera with the given size and
    // horizontal view angle turned to yaw degrees.
    public static native byte[] frame(int width, int height, double aovx, double yaw);

    // The vertical view angle of that camera, in degrees.
    public static native double aovy(int width, int height, double aovx);

    // The sweep as the binding drives it (init, start, output and preview,
    // then one gyroscope sample and one frame every step degrees up to sweep,
    // end in mode 0 and the gallery data before uninit), through the C
    // exports. Returns 0 when every call returned 0, else the first failure.
    public static native int direct(int width, int height, double aovx, double sweep, double step,
            double goal, int previewWidth, int previewHeight, Capture into);

    // The gallery data of an ended capture of the binding, read with the
    // engine handle its native object holds, for clip.
    public static native void galleryData(long nativeObject, int[] clip, Capture into);

    // Inside the clip, across the wrap (turn only), width error against one
    // turn (turn only), and 1 when those reach the end-to-end goal.
    public static native double[] figures(byte[] output, int width, int height, int[] clip, boolean turn,
            int frameWidth, int frameHeight, double aovx);

    // Starts counting the native blocks that the engine and the binding
    // allocate; false when the counting allocator is not in the process.
    public static native boolean watchAllocations();

    // {live, made} since watchAllocations.
    public static native long[] allocationsSinceWatch();
}

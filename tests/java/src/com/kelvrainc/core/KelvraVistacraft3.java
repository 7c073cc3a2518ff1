// The Java side of the panorama binding, as the camera application declares it:
// the native methods and the parameter objects whose fields the binding reads.
package com.kelvrainc.core;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

public final class KelvraVistacraft3 {
    static {
        System.loadLibrary("kelvra_vistacraft3_jni");
    }

    private KelvraVistacraft3() {}

    // Read by nativeInitialize. output_format is declared by the application but
    // not read: the output always has the input's format.
    public static final class InitParam {
        public int direction;
        public int input_width;
        public int input_height;
        public double aovx;
        public double aovy;
        public int output_rotation;
        public double goal_angle;
        public int sensor_mode;
        public String input_format;
        public String output_format;
    }

    // Read by nativeSetParam; a negative value leaves the engine's setting.
    public static final class RunParam {
        public int noiseReductionStrength = -1;
        public int unsharpStrength = -1;
        public double shrink_ratio = -1;
        public double zrotation_coeff = -1;
        public double draw_threshold = -1;
        public double distortion_k1;
        public double distortion_k2;
        public double distortion_k3;
        public double distortion_k4;
        public double rotation_ratio = -1;
        public int use_deform = -1;
        public int use_deghost = -1;
        public double aspect_ratio_gain = -1;
        public double aov_gain = -1;
        public int motion_detection_mode = 1;
        public int projection_mode;
        public double reverse_warning = -1;
        public double reverse_error = -1;
        public double too_far_warning = -1;
        public double too_far_error = -1;
        public double fast_warning = -1;
    }

    public static native long createNativeObject();
    public static native void deleteNativeObject(long obj);
    public static native String nativeGetVersion();
    public static native long createNativeOutputInfoObject();
    public static native void deleteNativeOutputInfoObject(long info);
    public static native int nativeInitialize(long obj, InitParam param, long info);
    public static native int nativeSetParam(long obj, RunParam param);
    public static native int nativeStart(long obj, int width, int height);
    public static native int nativeAttach(long obj, byte[] frame);
    public static native int nativeAttachYuv(long obj, ByteBuffer y, ByteBuffer u, ByteBuffer v,
            int yRowStride, int uRowStride, int vRowStride, int yPixelStride, int uPixelStride,
            int vPixelStride, double[] position, int[] guidance);
    public static native int nativeGetOutputSize(long obj, int[] size);
    public static native int nativeGetDirection(long obj, int[] dir);
    public static native int nativeGetRecommendedOutputSize(long obj, int width, int height);
    public static native int nativeSetImageFormat(long obj, String format);
    public static native int nativeSetPreviewImageSize(long obj, int width, int height, Bitmap preview);
    public static native int nativeEnd(long obj, int[] rect, int mode, int reserved1, int reserved2,
            Object fdProvider);
    public static native int nativeGetEndStatus(long obj);
    public static native int nativeGetOutputImage(long obj, byte[] out, int x0, int y0, int x1, int y1);
    public static native int nativeCreateOutputImage(long obj, int x0, int y0, int x1, int y1);
    public static native int nativeSetInitialRotationByGravity(long obj, double x, double y, double z);
    public static native int nativeSetGyroscopeData(long obj, Object[] samples);
    public static native int nativeSetRotationVector(long obj, double[] v);
    public static native int nativeGetImage(long obj, byte[] buf);
    public static native int nativeGetRotatedSmallImage(long obj, byte[] buf);
    public static native int nativeSetAttachMoveParam(long obj, int moveX, int moveY);
    public static native int nativeFinish(long obj);

    public static native int nativeSaveYuv(long obj, ByteBuffer y, ByteBuffer u, ByteBuffer v,
            int yRowStride, int uRowStride, int vRowStride, int yPixelStride, int uPixelStride,
            int vPixelStride, String path, Object fdProvider);
    public static native int nativeCreateInputImageBuffer(long obj, int capacity);
    public static native int nativeSavePanorama360(long obj, String path);
    public static native int nativePreparePanorama360(long obj);
    public static native int nativeSavePanorama360Delay(long obj, String path);
    public static native int nativeSaveNotPanorama(ByteBuffer frame, ByteBuffer y, ByteBuffer u,
            ByteBuffer v, int yRowStride, int uRowStride, int vRowStride, int yPixelStride,
            int uPixelStride, int vPixelStride, String format, int width, int height, String path);

    public static native int nativeYuv2Bitmap8888(byte[] yuv, int width, int height, Bitmap bitmap,
            int rotation, int vu);
    public static native int nativeRenderByteArray(byte[] dst, ByteBuffer y, ByteBuffer u,
            ByteBuffer v, int yRowStride, int uRowStride, int vRowStride, int yPixelStride,
            int uPixelStride, int vPixelStride, String format, int width, int height);
    public static native int nativeRenderByteBuffer(ByteBuffer dst, ByteBuffer y, ByteBuffer u,
            ByteBuffer v, int yRowStride, int uRowStride, int vRowStride, int yPixelStride,
            int uPixelStride, int vPixelStride, String format, int width, int height);
    public static native int nativeRenderByteArrayRaw(byte[] dst, byte[] src, String format,
            int width, int height);
    public static native int nativeRenderByteBufferRaw(ByteBuffer dst, byte[] src, String format,
            int width, int height);

    public static native int nativeGetGain(ByteBuffer y, ByteBuffer u, ByteBuffer v, int yRowStride,
            int uRowStride, int vRowStride, int yPixelStride, int uPixelStride, int vPixelStride,
            String format, int width, int height, double[] gain);

    public static native int nativeConvertSensorDataFile(String dir, String name, Object fdProvider);
}

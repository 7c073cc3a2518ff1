// A capture through the binding and the real engine in a real JVM under
// -Xcheck:jni: a synthetic sweep (frames cut from a wider scene, one column
// step per frame, with the matching gyroscope turn) from init to the deletes,
// every status 0 and the preview bitmap painted.
package com.kelvrainc.test;

import android.graphics.Bitmap;
import com.kelvrainc.core.KelvraVistacraft3;
import com.kelvrainc.core.KelvraVistacraft3.InitParam;
import com.kelvrainc.core.SensorSample;
import java.util.Arrays;

public final class PanoramaEngineTest {
    public static void main(String[] args) {
        final int w = 320, h = 240, frames = 24, step = 8;
        final double aovx = 60, aovy = 45;
        final double radiansPerPixel = Math.toRadians(aovx) / w;
        final long framePeriod = 33_333_333L;

        long obj = KelvraVistacraft3.createNativeObject();
        long info = KelvraVistacraft3.createNativeOutputInfoObject();
        Check.isTrue(obj != 0 && info != 0, "native objects");
        Check.isTrue(!KelvraVistacraft3.nativeGetVersion().isEmpty(), "version");
        InitParam p = new InitParam();
        // The direction fixed from the start: left to the engine (0), it is
        // decided at the second frame, and an attach before that answers
        // 0x80000000 (a frame without a position), where this test wants
        // every status 0. Direction 6 is the one the engine decides for this
        // sweep, so that the frames are drawn where they belong.
        p.direction = 6;
        p.input_width = w;
        p.input_height = h;
        p.aovx = aovx;
        p.aovy = aovy;
        p.goal_angle = 360;
        p.input_format = "YUV420_SEMIPLANAR";
        Check.equal(0, KelvraVistacraft3.nativeInitialize(obj, p, info), "initialize");
        Check.equal(0, KelvraVistacraft3.nativeSetParam(obj, new KelvraVistacraft3.RunParam()), "setParam");
        Check.equal(0, KelvraVistacraft3.nativeStart(obj, w, h), "start");

        // The scene: smooth texture, wide enough for the whole sweep.
        int sceneWidth = w + step * frames;
        byte[] scene = new byte[sceneWidth * h];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < sceneWidth; ++x)
                scene[y * sceneWidth + x] = (byte) (128 + 60 * Math.sin(x * 0.11) * Math.cos(y * 0.07)
                        + 30 * Math.sin((x + 2 * y) * 0.031));
        Bitmap preview = null;
        int[] dir = {0};
        long t = 1_000_000_000L;
        for (int f = 0; f < frames; ++f) {
            byte[] frame = new byte[w * h * 3 / 2];
            for (int y = 0; y < h; ++y) System.arraycopy(scene, y * sceneWidth + f * step, frame, y * w, w);
            Arrays.fill(frame, w * h, frame.length, (byte) 128);
            if (f > 0) {
                // A turn about the vertical axis at the rate that moves the view by step columns per frame.
                double rate = step * radiansPerPixel / (framePeriod * 1e-9);
                SensorSample[] gyro = new SensorSample[4];
                for (int i = 0; i < gyro.length; ++i) {
                    gyro[i] = new SensorSample(t - framePeriod + (i + 1) * framePeriod / 4, 0, rate, 0);
                }
                Check.equal(0, KelvraVistacraft3.nativeSetGyroscopeData(obj, gyro), "gyroscope " + f);
            }
            Check.equal(0, KelvraVistacraft3.nativeAttach(obj, frame), "attach " + f);
            Check.equal(0, KelvraVistacraft3.nativeGetDirection(obj, dir), "direction");
            // Fixed at initialize, the direction is the engine's from the first frame on.
            Check.equal(6, dir[0], "direction after frame " + f);
            if (preview == null) {
                preview = Bitmap.rgba(160, 40);
                Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(obj, 0, 0, preview), "preview");
            }
            t += framePeriod;
        }
        int[] size = new int[2];
        Check.equal(0, KelvraVistacraft3.nativeGetOutputSize(obj, size), "output size");
        Check.equal(1, preview.lockCount, "preview locked during the capture");
        int[] rect = new int[4];
        Check.equal(0, KelvraVistacraft3.nativeEnd(obj, rect, 1, 0, 0, null), "end");
        int endStatus = KelvraVistacraft3.nativeGetEndStatus(obj);
        Check.isTrue(endStatus >= 0 && endStatus <= 2, "end status " + endStatus);
        // The clip is x0, y0, x1, y1 with x1 and y1 exclusive, inside the
        // output; an engine that draws nothing, or a sweep taken across the
        // direction it was given, leaves it empty.
        Check.isTrue(0 <= rect[0] && rect[0] < rect[2] && rect[2] <= size[0] && 0 <= rect[1] && rect[1] < rect[3]
                && rect[3] <= size[1], "clip " + Arrays.toString(rect) + " in " + size[0] + "x" + size[1]);
        Check.equal(0, preview.lockCount, "preview unlocked after end");
        byte[] out = new byte[size[0] * size[1] * 3 / 2];
        Check.equal(0, KelvraVistacraft3.nativeGetOutputImage(obj, out, 0, 0, size[0], size[1]), "output");
        // The output starts black, and the scene's luma never falls below 38:
        // a sample inside the clip that is still 0 was never drawn.
        int undrawn = 0;
        for (int y = rect[1]; y < rect[3]; ++y)
            for (int x = rect[0]; x < rect[2]; ++x) undrawn += out[y * size[0] + x] == 0 ? 1 : 0;
        Check.equal(0, undrawn, "luma samples left black inside the clip " + Arrays.toString(rect));
        Check.equal(0, KelvraVistacraft3.nativeFinish(obj), "finish");
        KelvraVistacraft3.deleteNativeOutputInfoObject(info);
        KelvraVistacraft3.deleteNativeObject(obj);
        System.out.println("PanoramaEngineTest passed: direction " + dir[0] + ", output " + size[0] + "x"
                + size[1] + ", clip " + Arrays.toString(rect) + ", end status " + endStatus);
    }
}

// The synthetic 360-degree yaw sweep of the engine's end-to-end test, at a
// quarter of its frame size, driven through the binding and the real engine
// in a real JVM under -Xcheck:jni: init to the deletes, the preview bitmap,
// one gyroscope sample and one attach per frame. Every status must be 0, and
// the binding must hand out exactly what the same sweep gives through the
// engine's C exports in this process (panorama, clip rectangle, end status,
// preview pixels, gallery data); the engine is deterministic for the same
// input. Nothing may stay behind: no native block the engine or the binding
// allocated during the capture, no lock or reference on the bitmap.
// Last, the panorama is measured against the generated world as the engine's
// own test measures it and held to the same goal.
//
// usage: PanoramaSweepTest [--count-allocations]  (the option makes the
// allocation count required: the counting allocator must be preloaded)
package com.kelvrainc.test;

import android.graphics.Bitmap;
import com.kelvrainc.core.KelvraVistacraft3;
import com.kelvrainc.core.KelvraVistacraft3.InitParam;
import com.kelvrainc.core.SensorSample;
import java.lang.ref.WeakReference;
import java.util.Arrays;

public final class PanoramaSweepTest {
    static final int W = 320, H = 180, PREVIEW_W = 160, PREVIEW_H = 120;
    static final double AOVX = 60, SWEEP = 370, STEP = 2, GOAL = 300;

    public static void main(String[] args) throws InterruptedException {
        final boolean countRequired = Arrays.asList(args).contains("--count-allocations");

        // The reference first: it also builds the world and the frames' tables.
        SweepTruth.Capture want = new SweepTruth.Capture();
        Check.equal(0, SweepTruth.direct(W, H, AOVX, SWEEP, STEP, GOAL, PREVIEW_W, PREVIEW_H, want),
                "the sweep through the C exports");
        Check.equal(0, want.galleryStatus, "gallery data through the C exports");

        // Loads the binding, whose code the count watches.
        Check.isTrue(!KelvraVistacraft3.nativeGetVersion().isEmpty(), "version");
        final boolean counting = SweepTruth.watchAllocations();
        Check.isTrue(counting || !countRequired, "the counting allocator is preloaded");
        Bitmap preview = Bitmap.rgba(PREVIEW_W, PREVIEW_H);
        SweepTruth.Capture got = captureThroughBinding(preview);
        long[] allocations = SweepTruth.allocationsSinceWatch();

        Check.equal(want.status, got.status, "end");
        Check.equal(0, want.endStatus, "end status through the C exports: the turn is closed");
        Check.equal(want.endStatus, got.endStatus, "end status");
        Check.isTrue(Arrays.equals(want.clip, got.clip),
                "clip rectangle: " + Arrays.toString(want.clip) + " through the C exports, " + Arrays.toString(got.clip));
        Check.equal(want.width, got.width, "output width");
        Check.equal(want.height, got.height, "output height");
        Check.isTrue(Arrays.equals(want.output, got.output),
                "panorama: " + differing(want.output, got.output) + " bytes differ");
        Check.isTrue(Arrays.equals(want.preview, got.preview),
                "preview: " + differing(want.preview, got.preview) + " bytes differ");
        for (int i = PREVIEW_W * PREVIEW_H * 4; i < preview.pixels.capacity(); ++i) {
            Check.equal(0x5a, preview.pixels.get(i), "guard byte after the preview at " + i);
        }
        Check.equal(want.galleryStatus, got.galleryStatus, "gallery data");
        Check.bytes(want.gallery, got.gallery, "gallery APP1 segment");
        Check.isTrue(Arrays.equals(want.galleryInfo, got.galleryInfo), "gallery geometry: "
                + Arrays.toString(want.galleryInfo) + " through the C exports, " + Arrays.toString(got.galleryInfo));

        // No native block of the capture left; the bitmap neither locked nor
        // referenced from native code (only a global reference would keep it).
        String counted = "not counted (the counting allocator is not preloaded)";
        if (counting) {
            Check.isTrue(allocations[1] > 0, "the count saw the capture's allocations");
            Check.equal(0, allocations[0], "native blocks left of " + allocations[1] + " allocated");
            counted = "0 of " + allocations[1] + " native blocks left";
        }
        Check.equal(0, preview.lockCount, "bitmap locks after the deletes");
        WeakReference<Bitmap> released = new WeakReference<>(preview);
        preview = null;
        for (int i = 0; i < 50 && released.get() != null; ++i) {
            System.gc();
            Thread.sleep(10);
        }
        Check.isTrue(released.get() == null, "the binding still holds a reference to the preview bitmap");

        // A clip the figures can be taken in: one turn is far wider than the
        // band measured across the wrap.
        int[] r = got.clip;
        Check.isTrue(r[0] >= 0 && r[1] >= 0 && r[2] <= got.width && r[3] <= got.height && r[2] - r[0] > 96
                && r[3] > r[1], "clip rectangle " + Arrays.toString(r) + " in " + got.width + "x" + got.height);
        double[] f = SweepTruth.figures(got.output, got.width, got.height, got.clip, true, W, H, AOVX);
        String figures = "PSNR inside the clip " + f[0] + " dB, across the wrap " + f[1]
                + " dB (goal 28), clip width off one turn by " + f[2] + " px (goal 0.1 % of a turn)";
        String summary = "output " + got.width + "x" + got.height + ", clip " + Arrays.toString(got.clip) + ", "
                + counted;
        Check.isTrue(f[3] != 0, "the panorama misses the end-to-end goal: " + figures);
        System.out.println("PanoramaSweepTest passed: " + summary + "; " + figures);
    }

    // The sweep through the binding, every status 0.
    static SweepTruth.Capture captureThroughBinding(Bitmap preview) {
        SweepTruth.Capture c = new SweepTruth.Capture();
        long obj = KelvraVistacraft3.createNativeObject();
        long info = KelvraVistacraft3.createNativeOutputInfoObject();
        Check.isTrue(obj != 0 && info != 0, "native objects");
        InitParam p = new InitParam();
        p.direction = 6;
        p.input_width = W;
        p.input_height = H;
        p.aovx = AOVX;
        p.aovy = SweepTruth.aovy(W, H, AOVX);
        p.goal_angle = GOAL;
        p.input_format = "YUV420_SEMIPLANAR";
        Check.equal(0, KelvraVistacraft3.nativeInitialize(obj, p, info), "initialize");
        Check.equal(0, KelvraVistacraft3.nativeStart(obj, W, H), "start");
        int[] size = new int[2];
        Check.equal(0, KelvraVistacraft3.nativeGetOutputSize(obj, size), "output size");
        Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(obj, PREVIEW_W, PREVIEW_H, preview), "preview");
        Check.equal(1, preview.lockCount, "preview locked during the capture");

        final double dt = 1.0 / 30;
        long t = 0;
        int[] dir = new int[1];
        int frames = 0;
        for (double yaw = 0; yaw <= SWEEP + 1e-9; yaw += STEP, ++frames) {
            // The camera turns about its y axis, read by the gyroscope's x axis.
            SensorSample[] gyro = {new SensorSample(t, STEP * Math.PI / 180 / dt, 0, 0)};
            Check.equal(0, KelvraVistacraft3.nativeSetGyroscopeData(obj, gyro), "gyroscope at " + yaw);
            t += (long) (dt * 1e9);
            byte[] frame = SweepTruth.frame(W, H, AOVX, yaw);
            Check.equal(0, KelvraVistacraft3.nativeAttach(obj, frame), "attach at " + yaw);
            Check.equal(0, KelvraVistacraft3.nativeGetDirection(obj, dir), "direction at " + yaw);
        }
        Check.isTrue(dir[0] != 0, "a decided direction after " + frames + " frames");

        c.status = KelvraVistacraft3.nativeEnd(obj, c.clip, 0, 0, 0, null);
        Check.equal(0, c.status, "end");
        Check.equal(0, preview.lockCount, "preview unlocked after end");
        c.endStatus = KelvraVistacraft3.nativeGetEndStatus(obj);
        c.width = size[0];
        c.height = size[1];
        c.output = new byte[size[0] * size[1] * 3 / 2];
        Check.equal(0, KelvraVistacraft3.nativeGetOutputImage(obj, c.output, 0, 0, size[0], size[1]), "output");
        c.preview = new byte[PREVIEW_W * PREVIEW_H * 4];
        preview.pixels.get(0, c.preview);
        SweepTruth.galleryData(obj, c.clip, c);
        Check.equal(0, KelvraVistacraft3.nativeFinish(obj), "finish");
        KelvraVistacraft3.deleteNativeOutputInfoObject(info);
        KelvraVistacraft3.deleteNativeObject(obj);
        return c;
    }

    static int differing(byte[] a, byte[] b) {
        if (a == null || b == null || a.length != b.length) return -1;
        int n = 0;
        for (int i = 0; i < a.length; ++i) n += a[i] != b[i] ? 1 : 0;
        return n;
    }
}

// The panorama binding's image methods in a real JVM under -Xcheck:jni: bitmap
// conversion (rotations as index permutations of the upright result, locks
// balanced, nothing written outside the bitmap, bad bitmaps refused untouched)
// and the packing methods byte for byte against plain slicing of the planes.
package com.kelvrainc.test;

import android.graphics.Bitmap;
import com.kelvrainc.core.KelvraVistacraft3;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.Random;

public final class PanoramaImageTest {
    static final int BAD_ARGUMENT = 0x80000001;

    public static void main(String[] args) {
        System.load(args[0]);
        EngineRecord.clearLog();
        rotations();
        badBitmaps();
        packing();
        raw();
        gain();
        System.out.println("PanoramaImageTest passed");
    }

    static byte[] randomFrame(int w, int h, long seed) {
        byte[] f = new byte[w * h * 3 / 2];
        new Random(seed).nextBytes(f);
        return f;
    }

    // Every pixel of the bitmap as an int, and a check that the guard after it
    // kept its fill.
    static int[] pixels(Bitmap b) {
        int[] p = new int[b.width * b.height];
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) p[y * b.width + x] = b.pixel(x, y);
        for (int i = b.stride * b.height; i < b.pixels.capacity(); ++i) {
            Check.equal(0x5a, b.pixels.get(i) & 0xff, "guard byte " + i);
        }
        Check.equal(0, b.lockCount, "locks balanced");
        return p;
    }

    static void rotations() {
        final int w = 24, h = 14;
        byte[] frame = randomFrame(w, h, 7);
        for (int vu = 0; vu < 2; ++vu) {
            Bitmap upright = Bitmap.rgba(w, h);
            Check.equal(0, KelvraVistacraft3.nativeYuv2Bitmap8888(frame, w, h, upright, 0, vu), "rotation 0");
            int[] u = pixels(upright);
            for (int p : u) Check.equal(0xFF, p >>> 24, "every pixel written, opaque");
            // rotation, bitmap size, where upright (x, y) lands
            int[] rotations = {90, 180, 270};
            for (int r : rotations) {
                boolean turned = r != 180;
                Bitmap b = Bitmap.rgba(turned ? h : w, turned ? w : h);
                Check.equal(0, KelvraVistacraft3.nativeYuv2Bitmap8888(frame, w, h, b, r, vu), "rotation " + r);
                int[] got = pixels(b);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        int bx, by;
                        if (r == 90) { bx = h - 1 - y; by = x; }
                        else if (r == 180) { bx = w - 1 - x; by = h - 1 - y; }
                        else { bx = y; by = w - 1 - x; }
                        Check.equal(u[y * w + x], got[by * b.width + bx], "rotation " + r + " at " + x + "," + y);
                    }
                }
            }
        }
        // A frame of another size is resized first; a constant frame stays constant.
        byte[] grey = new byte[40 * 30 * 3 / 2];
        Arrays.fill(grey, (byte) 128);
        Bitmap b = Bitmap.rgba(16, 10);
        Check.equal(0, KelvraVistacraft3.nativeYuv2Bitmap8888(grey, 40, 30, b, 0, 0), "resized");
        for (int p : pixels(b)) Check.equal(0xFF808080L, p & 0xFFFFFFFFL, "grey stays grey");
    }

    static void badBitmaps() {
        byte[] frame = randomFrame(8, 8, 1);
        Bitmap rgb565 = new Bitmap(8, 8, 16, Bitmap.RGB_565, 16, (byte) 0x5a);
        Bitmap padded = new Bitmap(8, 8, 40, Bitmap.RGBA_8888, 16, (byte) 0x5a);
        Bitmap lockFails = Bitmap.rgba(8, 8);
        lockFails.failLock = -3;
        Bitmap infoFails = Bitmap.rgba(8, 8);
        infoFails.failInfo = -1;
        // bitmap, frame, rotation, result
        Object[][] cases = {{rgb565, frame, 0, BAD_ARGUMENT}, {padded, frame, 0, BAD_ARGUMENT},
                            {lockFails, frame, 0, -3}, {infoFails, frame, 0, -1},
                            {Bitmap.rgba(8, 8), new byte[8 * 8 * 3 / 2 - 1], 0, BAD_ARGUMENT},
                            {Bitmap.rgba(8, 8), null, 0, BAD_ARGUMENT},
                            {new Bitmap(16, 4, 64, Bitmap.RGBA_8888, 16, (byte) 0x5a), randomFrame(4, 16, 2), 45,
                             BAD_ARGUMENT}};
        for (Object[] c : cases) {
            Bitmap b = (Bitmap) c[0];
            // The non-square bitmap takes a 4 x 16 frame, the others 8 x 8.
            int w = b.width == 16 ? 4 : 8, h = b.width == 16 ? 16 : 8;
            Check.equal((Integer) c[3], KelvraVistacraft3.nativeYuv2Bitmap8888((byte[]) c[1], w, h, b, (Integer) c[2],
                    0), "bad");
            Check.equal(0, b.lockCount, "not left locked");
            for (int i = 0; i < b.pixels.capacity(); ++i) Check.equal(0x5a, b.pixels.get(i) & 0xff, "untouched");
        }
    }

    static ByteBuffer plane(int stride, int rows, int salt) {
        ByteBuffer b = ByteBuffer.allocateDirect(stride * rows);
        for (int i = 0; i < b.capacity(); ++i) b.put(i, (byte) (i * 31 + salt));
        return b;
    }

    static byte get(ByteBuffer b, int i) {
        return b.get(i);
    }

    static void packing() {
        final int w = 36, h = 10, ys = w + 64, cs = w + 64;
        ByteBuffer y = plane(ys, h, 1);
        // Semi-planar chroma as a camera gives it: U and V views of one plane.
        ByteBuffer uv = plane(cs, h / 2, 2);
        ByteBuffer u = uv.duplicate(), v = uv.duplicate();
        v.position(1);
        v = v.slice();
        ByteBuffer pu = plane(w / 2 + 64, h / 2, 3), pv = plane(w / 2 + 64, h / 2, 4);
        byte[] luma = new byte[w * h];
        for (int r = 0; r < h; ++r) for (int x = 0; x < w; ++x) luma[r * w + x] = get(y, r * ys + x);
        byte[] nv12 = Arrays.copyOf(luma, w * h * 3 / 2), nv21 = nv12.clone(), i420 = nv12.clone();
        int n = w * h;
        for (int k = 0; k < h / 2; ++k) {
            for (int j = 0; j < w; j += 2) {
                nv12[n] = get(u, k * cs + j);
                nv12[n + 1] = get(v, k * cs + j);
                nv21[n] = get(v, k * cs + j);
                nv21[n + 1] = get(u, k * cs + j);
                n += 2;
            }
        }
        n = w * h;
        for (int k = 0; k < h / 2; ++k) for (int j = 0; j < w / 2; ++j) i420[n++] = get(pu, k * (w / 2 + 64) + j);
        for (int k = 0; k < h / 2; ++k) for (int j = 0; j < w / 2; ++j) i420[n++] = get(pv, k * (w / 2 + 64) + j);

        byte[] dst = new byte[w * h * 3 / 2];
        Check.equal(0, KelvraVistacraft3.nativeRenderByteArray(dst, y, u, v, ys, cs, cs, 1, 2, 2,
                "YVU420_SEMIPLANAR", w, h), "array NV21");
        Check.bytes(nv21, dst, "array NV21 keeps V, U");
        Check.equal(0, KelvraVistacraft3.nativeRenderByteArray(dst, y, u, v, ys, cs, cs, 1, 2, 2,
                "YUV420_SEMIPLANAR", w, h), "array NV12");
        Check.bytes(nv12, dst, "array NV12");
        Check.equal(0, KelvraVistacraft3.nativeRenderByteArray(dst, y, pu, pv, ys, w / 2 + 64, w / 2 + 64, 1, 1, 1,
                "YUV420_PLANAR", w, h), "array I420");
        Check.bytes(i420, dst, "array I420");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeRenderByteArray(new byte[w * h * 3 / 2 - 1], y, u, v, ys,
                cs, cs, 1, 2, 2, "YUV420_SEMIPLANAR", w, h), "short destination");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeRenderByteArray(dst, y, u, v, ys, cs, cs, 1, 2, 2,
                "YUV422_YUYV", w, h), "unsupported format, luma written");

        String[] names = {"YVU420_SEMIPLANAR", "YUV420_SEMIPLANAR"};
        for (String name : names) {
            ByteBuffer out = ByteBuffer.allocateDirect(w * h * 3 / 2 + 8);
            Check.equal(w * h * 3 / 2, KelvraVistacraft3.nativeRenderByteBuffer(out, y, u, v, ys, cs, cs, 1, 2, 2,
                    name, w, h), "buffer " + name);
            byte[] got = new byte[w * h * 3 / 2];
            out.get(got);
            Check.bytes(nv12, got, "buffer " + name + " is NV12");
            for (int i = 0; i < 8; ++i) Check.equal(0, out.get(w * h * 3 / 2 + i), "nothing past the frame");
        }
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeRenderByteBuffer(ByteBuffer.allocateDirect(w * h), y, u, v,
                ys, cs, cs, 1, 2, 2, "YUV420_SEMIPLANAR", w, h), "short buffer");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeRenderByteBuffer(ByteBuffer.allocate(w * h * 2), y, u, v,
                ys, cs, cs, 1, 2, 2, "YUV420_SEMIPLANAR", w, h), "not a direct buffer");
    }

    static void gain() {
        final int w = 64, h = 40, ys = 80;
        ByteBuffer y = ByteBuffer.allocateDirect(ys * h);
        for (int i = 0; i < y.capacity(); ++i) y.put(i, (byte) 118);
        ByteBuffer uv = ByteBuffer.allocateDirect(ys * h / 2);
        double[] gain = {0};
        Check.equal(0, KelvraVistacraft3.nativeGetGain(y, uv, uv, ys, ys, ys, 1, 2, 2, "YVU420_SEMIPLANAR", w, h,
                gain), "gain");
        Check.isTrue(gain[0] == 54.0 / 46.5, "mid grey: " + gain[0]);
        Check.equal(0x80000010, KelvraVistacraft3.nativeGetGain(y, uv, uv, ys, ys, ys, 1, 2, 2, "YUV422_YUYV", w, h,
                gain), "YUYV");
        Check.isTrue(gain[0] == 1.0, "gain 1 for an unsupported format");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeGetGain(y, uv, uv, ys, ys, ys, 1, 2, 2,
                "YUV420_SEMIPLANAR", w, h + 1, gain), "luma shorter than the frame");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeGetGain(y, uv, uv, ys, ys, ys, 1, 2, 2,
                "YUV420_SEMIPLANAR", w, h, new double[0]), "no room for the gain");
    }

    static void raw() {
        // Odd sizes: the pair swap stays inside w x h x 3 / 2.
        int[][] sizes = {{8, 6}, {7, 5}, {5, 3}};
        for (int[] s : sizes) {
            int w = s[0], h = s[1], n = w * h * 3 / 2;
            byte[] src = randomFrame(w, h, w);
            src = Arrays.copyOf(src, n);
            byte[] expected = src.clone();
            for (int j = w * h; j + 1 < n; j += 2) {
                expected[j] = src[j + 1];
                expected[j + 1] = src[j];
            }
            byte[] dst = new byte[n + 4];
            Check.equal(n, KelvraVistacraft3.nativeRenderByteArrayRaw(dst, src, "YVU420_SEMIPLANAR", w, h), "raw");
            Check.bytes(expected, Arrays.copyOf(dst, n), "raw NV21 " + w + "x" + h);
            Check.bytes(new byte[4], Arrays.copyOfRange(dst, n, n + 4), "nothing past the frame");
            ByteBuffer out = ByteBuffer.allocateDirect(n);
            Check.equal(n, KelvraVistacraft3.nativeRenderByteBufferRaw(out, src, "YUV420_SEMIPLANAR", w, h), "raw");
            byte[] got = new byte[n];
            out.get(got);
            Check.bytes(src, got, "raw NV12 copies");
        }
        byte[] src = randomFrame(8, 6, 3);
        byte[] dst = new byte[src.length];
        Check.equal(0, KelvraVistacraft3.nativeRenderByteArrayRaw(dst, src, "YUV420_PLANAR", 8, 6), "I420");
        Check.bytes(Arrays.copyOf(src, 48), Arrays.copyOf(dst, 48), "luma copied all the same");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeRenderByteArrayRaw(dst, new byte[71], "YVU420_SEMIPLANAR",
                8, 6), "short source");
    }
}

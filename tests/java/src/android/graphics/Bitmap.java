// The test side of the bitmap stand-in: a bitmap's size, row stride and format
// with its pixels in a direct buffer. The native stand-in counts locks in
// lockCount; failInfo and failLock, when not 0, are what getInfo and
// lockPixels return instead of working.
package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

public final class Bitmap {
    public static final int RGBA_8888 = 1;
    public static final int RGB_565 = 4;

    public int width;
    public int height;
    public int stride;
    public int format;
    public ByteBuffer pixels;
    public int lockCount;
    public int failInfo;
    public int failLock;

    // A bitmap with rows of stride bytes and guard bytes after the last row,
    // all of them set to fill.
    public Bitmap(int width, int height, int stride, int format, int guard, byte fill) {
        this.width = width;
        this.height = height;
        this.stride = stride;
        this.format = format;
        pixels = ByteBuffer.allocateDirect(stride * height + guard).order(ByteOrder.nativeOrder());
        for (int i = 0; i < pixels.capacity(); ++i) pixels.put(i, fill);
    }

    public static Bitmap rgba(int width, int height) {
        return new Bitmap(width, height, width * 4, RGBA_8888, 64, (byte) 0x5a);
    }

    // The pixel at (x, y) as the native side stores it: 0xAARRGGBB in a native word.
    public int pixel(int x, int y) {
        return pixels.getInt(y * stride + x * 4);
    }
}

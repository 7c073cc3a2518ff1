// Raw frame saving, the saved-input mode and the sensor-log conversion in a
// real JVM, by path and through a file-descriptor provider: the bytes of the
// files, the provider called once per native call, no descriptor left open.
package com.kelvrainc.test;

import com.kelvrainc.core.KelvraVistacraft3;
import com.kelvrainc.core.KelvraVistacraft3.InitParam;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

public final class PanoramaFilesTest {
    static final int NO_MEMORY = 0x80000004;
    static final int FILE_OPEN = 0x80000008;
    static final int UNSUPPORTED = 0x80000010;
    static final int SYSTEM = 0xC0000000;

    public static void main(String[] args) throws IOException {
        System.load(args[0]);
        EngineRecord.clearLog();
        Path dir = Files.createTempDirectory("kel_panorama_files");
        rawFiles(dir);
        savedInput(dir);
        sensorLog(dir);
        Check.equal(0, TestFdProvider.openCount(dir.toRealPath().toString() + "/"), "every descriptor closed");
        System.out.println("PanoramaFilesTest passed");
    }

    static long session(String format, int w, int h) {
        long obj = KelvraVistacraft3.createNativeObject();
        InitParam p = new InitParam();
        p.input_width = w;
        p.input_height = h;
        p.input_format = format;
        KelvraVistacraft3.nativeInitialize(obj, p, 0);
        KelvraVistacraft3.nativeStart(obj, w, h);
        return obj;
    }

    static void close(long obj) {
        KelvraVistacraft3.nativeFinish(obj);
        KelvraVistacraft3.deleteNativeObject(obj);
    }

    static ByteBuffer plane(int bytes, int salt) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes);
        for (int i = 0; i < bytes; ++i) b.put(i, (byte) (i * 13 + salt));
        return b;
    }

    static byte[] rows(ByteBuffer b, int rows, int stride, int row) {
        byte[] out = new byte[rows * row];
        for (int r = 0; r < rows; ++r) for (int x = 0; x < row; ++x) out[r * row + x] = b.get(r * stride + x);
        return out;
    }

    static byte[] concat(byte[] a, byte[] b) {
        byte[] c = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, c, a.length, b.length);
        return c;
    }

    static void rawFiles(Path dir) throws IOException {
        final int w = 640, h = 480;
        long obj = session("YUV420_SEMIPLANAR", w, h);
        for (int ys : new int[] {640, 704}) {
            ByteBuffer y = plane(ys * h, 1), u = plane(w * h / 2, 2), v = plane(w * h / 2, 3);
            Path file = dir.resolve("frame" + ys + ".yuv");
            Check.equal(0, KelvraVistacraft3.nativeSaveYuv(obj, y, u, v, ys, w, w, 1, 2, 2, file.toString(), null),
                    "save ys " + ys);
            byte[] got = Files.readAllBytes(file);
            Check.equal(460_800, got.length, "file size");
            Check.isTrue(Arrays.equals(concat(rows(y, h, ys, w), rows(u, h / 2, w, w)), got), "luma rows then U");
        }
        ByteBuffer y = plane(w * h, 1), u = plane(w * h / 2, 2), v = plane(w * h / 2, 3);
        TestFdProvider provider = new TestFdProvider(dir.toString());
        Check.equal(0, KelvraVistacraft3.nativeSaveYuv(obj, y, u, v, w, w, w, 1, 2, 2, "viaProvider", provider),
                "save through provider, no extension");
        Check.equal(1, provider.closeCalls, "closed once");
        Check.equal(460_800, Files.size(dir.resolve("viaProvider")), "raw frame without extension");
        provider.failWrite = true;
        Check.equal(SYSTEM, KelvraVistacraft3.nativeSaveYuv(obj, y, u, v, w, w, w, 1, 2, 2, "nofd.yuv", provider),
                "no descriptor is a failure");
        Check.equal(2, provider.closeCalls, "closed once again");
        Path jpg = dir.resolve("frame.jpg");
        Check.equal(UNSUPPORTED, KelvraVistacraft3.nativeSaveYuv(obj, y, u, v, w, w, w, 1, 2, 2, jpg.toString(), null),
                "no encoder");
        Check.isTrue(!Files.exists(jpg), "no empty jpg left behind");
        Check.equal(SYSTEM, KelvraVistacraft3.nativeSaveYuv(obj, y, u, v, w, w, w, 1, 2, 2,
                dir.resolve("missing/x.yuv").toString(), null), "folder missing");
        Check.equal(0x80000001, KelvraVistacraft3.nativeSaveYuv(obj, plane(w * h - 1, 1), u, v, w, w, w, 1, 2, 2,
                dir.resolve("short.yuv").toString(), null), "short luma buffer");
        Check.isTrue(!Files.exists(dir.resolve("short.yuv")), "nothing written for a refused frame");
        Check.equal(UNSUPPORTED, KelvraVistacraft3.nativeSaveNotPanorama(null, y, u, v, w, w, w, 1, 2, 2,
                "YUV420_SEMIPLANAR", w, h, dir.resolve("np.jpg").toString()), "writes nothing");
        close(obj);
    }

    static void savedInput(Path dir) throws IOException {
        final int w = 8, h = 6;
        long obj = session("YUV420_SEMIPLANAR", w, h);
        Check.equal(0, KelvraVistacraft3.nativeCreateInputImageBuffer(obj, 2), "capacity 2");
        ByteBuffer u = plane(w * h / 2, 2), v = plane(w * h / 2, 3);
        ByteBuffer[] ys = {plane(w * h, 10), plane(w * h, 20), plane(w * h, 30)};
        // A path its buffer cannot hold is refused, not cut to another name.
        Check.equal(0x80000001, KelvraVistacraft3.nativeSaveYuv(obj, ys[0], u, v, w, w, w, 1, 2, 2,
                dir.resolve("p".repeat(1030)).toString(), null), "path of 1024 characters or more");
        for (int i = 0; i < 3; ++i) {
            int expected = i < 2 ? 0 : NO_MEMORY;
            Check.equal(expected, KelvraVistacraft3.nativeSaveYuv(obj, ys[i], u, v, w, w, w, 1, 2, 2,
                    "kept" + i + ".yuv", null), "keep " + i);
        }
        TestFdProvider provider = new TestFdProvider(dir.toString());
        EngineRecord.reset();
        int[] rect = {1, 2, 3, 4};
        Check.equal(0, KelvraVistacraft3.nativeEnd(obj, rect, 0, 0, 0, provider), "saved-input end");
        Check.equal(1, provider.closeCalls, "closed once");
        Check.isTrue(provider.asked.equals(List.of("w:kept0.yuv", "w:kept1.yuv")), "two files: " + provider.asked);
        Check.equal(0, EngineRecord.calls().length, "the engine's end is not called");
        Check.isTrue(Arrays.equals(rect, new int[] {1, 2, 3, 4}), "rect untouched");
        for (int i = 0; i < 2; ++i) {
            byte[] got = Files.readAllBytes(dir.resolve("kept" + i + ".yuv"));
            Check.isTrue(Arrays.equals(concat(rows(ys[i], h, w, w), rows(u, h / 2, w, w)), got), "kept frame " + i);
        }
        Check.isTrue(!Files.exists(dir.resolve("kept2.yuv")), "the dropped frame");
        close(obj);
    }

    static void sensorLog(Path dir) throws IOException {
        Path rec = Files.createDirectory(dir.resolve("rec"));
        Files.writeString(rec.resolve("device_info.txt"), "5 1.5 2.5 3.5 4.5 phone\n");
        Files.writeString(rec.resolve("input_sensor_info.txt"),
                "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 100 0 7 8 9\n");
        Files.writeString(rec.resolve("sg.txt"), "0 10 0.5 0.25 0.125\n1 20 1 2 3\n");
        Files.writeString(rec.resolve("sa.txt"), "0 11 4 5 6\n");
        TestFdProvider provider = new TestFdProvider(rec.toString());
        Check.equal(0, KelvraVistacraft3.nativeConvertSensorDataFile(null, "log.txt", provider), "through provider");
        Check.equal(1, provider.closeCalls, "closed once");
        List<String> lines = Files.readAllLines(rec.resolve("log.txt"));
        Check.isTrue(lines.equals(List.of(
                "V 0 0 00000000 3",
                "S 0 0 00000000 1.50000000000000000000 2.50000000000000000000 0.00000000000000000000 3.500000 4.500000 phone",
                "IA 0 0 00000000 5A",
                "HA 0 0 00000000 0",
                "G 100 0 00000000 10 0.50000000000000000000 0.25000000000000000000 0.12500000000000000000",
                "G 100 0 00000000 20 1.00000000000000000000 2.00000000000000000000 3.00000000000000000000",
                "A 100 0 00000000 11 4.00000000000000000000 5.00000000000000000000 6.00000000000000000000",
                "I 100 0 00000000 100 7 8 9")), "log: " + lines);
        Check.equal(0, KelvraVistacraft3.nativeConvertSensorDataFile(rec.toString(), "bypath.txt", null), "by path");
        Check.isTrue(Files.readAllLines(rec.resolve("bypath.txt")).equals(lines), "same log by path");
        Files.delete(rec.resolve("sa.txt"));
        provider.closeCalls = 0;
        Check.equal(FILE_OPEN, KelvraVistacraft3.nativeConvertSensorDataFile(null, "log2.txt", provider),
                "a required file missing");
        Check.equal(1, provider.closeCalls, "closed once on failure too");
        Check.equal(0x80000001, KelvraVistacraft3.nativeConvertSensorDataFile("x".repeat(300), "log.txt", null),
                "a path too long for its buffer");
    }
}

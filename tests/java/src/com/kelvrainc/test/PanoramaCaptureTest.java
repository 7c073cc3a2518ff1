// The panorama binding's capture methods in a real JVM under -Xcheck:jni,
// against the recording stand-in of the engine (its path is the first
// argument; loaded first, it takes the engine's place): what each method hands
// the engine, what it gives back to Java, and the arguments it refuses.
package com.kelvrainc.test;

import android.graphics.Bitmap;
import com.kelvrainc.core.KelvraVistacraft3;
import com.kelvrainc.core.KelvraVistacraft3.InitParam;
import com.kelvrainc.core.SensorSample;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class PanoramaCaptureTest {
    static final int BAD_ARGUMENT = 0x80000001;
    static final int BAD_STATE = 0x80000002;
    static final int UNSUPPORTED = 0x80000010;

    public static void main(String[] args) {
        System.load(args[0]);
        EngineRecord.clearLog();
        initRecord();
        unknownFormat();
        attachPlanesPerFormat();
        outputOnDecidedDirection();
        outputSlicing();
        endModes();
        gyroscope();
        sensorAndParams();
        badBitmaps();
        shortArrays();
        System.out.println("PanoramaCaptureTest passed");
    }

    static final class Session {
        final long obj = KelvraVistacraft3.createNativeObject();
        final long info = KelvraVistacraft3.createNativeOutputInfoObject();

        Session(String format, int direction, int w, int h) {
            EngineRecord.reset();
            InitParam p = initParam(format, direction, w, h);
            KelvraVistacraft3.nativeInitialize(obj, p, info);
        }

        void close() {
            KelvraVistacraft3.nativeFinish(obj);
            KelvraVistacraft3.deleteNativeOutputInfoObject(info);
            KelvraVistacraft3.deleteNativeObject(obj);
        }
    }

    static InitParam initParam(String format, int direction, int w, int h) {
        InitParam p = new InitParam();
        p.direction = direction;
        p.input_width = w;
        p.input_height = h;
        p.aovx = 61.25;
        p.aovy = 47.5;
        p.output_rotation = 90;
        p.goal_angle = 180;
        p.sensor_mode = 2;
        p.input_format = format;
        p.output_format = "ignored";
        return p;
    }

    static List<String> calls() {
        return Arrays.asList(EngineRecord.calls());
    }

    static long count(String prefix) {
        return calls().stream().filter(c -> c.startsWith(prefix)).count();
    }

    static String last(String prefix) {
        String found = null;
        for (String c : calls()) if (c.startsWith(prefix)) found = c;
        Check.isTrue(found != null, "a call " + prefix + " in " + calls());
        return found;
    }

    static boolean logged(String line) {
        return Arrays.asList(EngineRecord.log()).contains(line);
    }

    static void initRecord() {
        EngineRecord.clearLog();
        Session s = new Session("YVU420_SEMIPLANAR", 0, 640, 480);
        Check.isTrue(calls().get(0).equals(
                "init 640x480 stride=640 formats=49,49,11 aov=61.25,47.5 rotation=90 goal=180 direction=0"),
                "init record: " + calls());
        String[] listing = {
            "4/KelvraVistacraft3_JNI: getInitParam   begin  --->",
            "4/KelvraVistacraft3_JNI: sensor_mode           [2]",
            "4/KelvraVistacraft3_JNI: p_format_str          [49]",
            "4/KelvraVistacraft3_JNI: output_format         [49]",
            "4/KelvraVistacraft3_JNI: preview_format        [11]",
            "4/KelvraVistacraft3_JNI: direction             [0]",
            "4/KelvraVistacraft3_JNI: input_width           [640]",
            "4/KelvraVistacraft3_JNI: input_height          [480]",
            "4/KelvraVistacraft3_JNI: aovx                  [61.250000]",
            "4/KelvraVistacraft3_JNI: aovy                  [47.500000]",
            "4/KelvraVistacraft3_JNI: output_rotation       [90]",
            "4/KelvraVistacraft3_JNI: goal_angle            [180.000000]",
            "4/KelvraVistacraft3_JNI: getInitParam   end    --->",
        };
        List<String> log = Arrays.asList(EngineRecord.log());
        int at = log.indexOf(listing[0]);
        Check.isTrue(at >= 0 && log.subList(at, at + listing.length).equals(Arrays.asList(listing)),
                "init listing in order: " + log);
        Check.isTrue(logged("6/Kelvra_VC3_jni: Java_com_kelvrainc_core_KelvraVistacraft3_nativeInitialize"),
                "entry line");
        Check.isTrue(logged("6/Kelvra_VC3_jni: KelvraVistacraft3 so version: recorder 1.0"), "version line");
        Check.isTrue(logged("6/Kelvra_VC3_jni: image_format_id_s:YVU420_SEMIPLANAR, image_format_id:->49"),
                "lookup line");
        s.close();
    }

    static void unknownFormat() {
        EngineRecord.clearLog();
        Session s = new Session("NV21", 0, 64, 48);
        Check.isTrue(logged("6/Kelvra_VC3_jni: image_format_id_s:NV21, image_format_id:->0"), "id 0 logged");
        Check.isTrue(calls().get(0).contains("formats=0,0,11"), "id 0 handed on");
        // The engine refused; the output info is bound all the same, so the
        // output methods find it rather than refusing a missing one.
        long obj = KelvraVistacraft3.createNativeObject();
        long info = KelvraVistacraft3.createNativeOutputInfoObject();
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeInitialize(obj, initParam("NV21", 0, 64, 48), info),
                "engine refuses id 0");
        Check.equal(0, KelvraVistacraft3.nativeGetOutputImage(obj, new byte[0], 0, 0, 0, 0), "info bound");
        long unbound = KelvraVistacraft3.createNativeObject();
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeGetOutputImage(unbound, new byte[0], 0, 0, 0, 0),
                "no info bound");
        KelvraVistacraft3.deleteNativeObject(unbound);
        KelvraVistacraft3.deleteNativeOutputInfoObject(info);
        KelvraVistacraft3.deleteNativeObject(obj);
        s.close();
    }

    static ByteBuffer filled(int capacity, int value) {
        ByteBuffer b = ByteBuffer.allocateDirect(capacity);
        for (int i = 0; i < capacity; ++i) b.put(i, (byte) value);
        return b;
    }

    static void attachPlanesPerFormat() {
        final int w = 64, h = 48, area = w * h;
        // format name, record of nativeAttach, record of nativeAttachYuv (the
        // first byte of each plane tells the buffer: Y 1, U 2, V 3)
        String[][] cases = {
            {"YUV420_PLANAR", "strides=64,32,32 planes=+0:1,+3072:2,+3840:3", "strides=70,40,41 planes=\\+0:1,\\S+:2,\\S+:3"},
            {"YUV420_SEMIPLANAR", "strides=64,64,0 planes=+0:1,+3072:2,null", "strides=70,66,0 planes=\\+0:1,\\S+:2,null"},
            {"YVU420_SEMIPLANAR", "strides=64,64,0 planes=+0:1,+3072:2,null", "strides=70,67,0 planes=\\+0:1,\\S+:3,null"},
            {"RGBA8888", "strides=0,0,0 planes=+0:1,null,null", null},
            {"YUV422_YUYV", "strides=0,0,0 planes=+0:1,null,null", null},
        };
        Session s = new Session("YUV420_SEMIPLANAR", 0, w, h);
        Check.equal(0, KelvraVistacraft3.nativeStart(s.obj, w, h), "start");
        for (String[] c : cases) {
            Check.equal(0, KelvraVistacraft3.nativeSetImageFormat(s.obj, c[0]), "format " + c[0]);
            byte[] frame = new byte[area * 4];
            Arrays.fill(frame, 0, area, (byte) 1);
            Arrays.fill(frame, area, area + area / 4, (byte) 2);
            Arrays.fill(frame, area + area / 4, frame.length, (byte) 3);
            byte[] before = frame.clone();
            Check.equal(0, KelvraVistacraft3.nativeAttach(s.obj, frame), "attach " + c[0]);
            Check.isTrue(last("attach").equals("attach 64x48 " + c[1]), c[0] + ": " + last("attach"));
            // The stand-in wrote into the frame; a read-only array stays as it was.
            Check.bytes(before, frame, "frame after attach " + c[0]);
            if (c[2] == null) {
                Check.equal(BAD_STATE, KelvraVistacraft3.nativeAttachYuv(s.obj, filled(10, 1), filled(10, 2),
                        filled(10, 3), 70, 40, 41, 1, 1, 1, null, new int[1]), "attachYuv " + c[0]);
                continue;
            }
            int[] guidance = {-1};
            double[] position = {0, 0};
            int us = c[0].equals("YUV420_PLANAR") ? 40 : 66, vs = c[0].equals("YUV420_PLANAR") ? 41 : 67;
            Check.equal(0, KelvraVistacraft3.nativeAttachYuv(s.obj, filled(70 * h, 1), filled(us * h / 2, 2),
                    filled(vs * h / 2, 3), 70, us, vs, 1, 2, 2, position, guidance), "attachYuv " + c[0]);
            Check.isTrue(last("attach").matches("attach 64x48 " + c[2]), c[0] + ": " + last("attach"));
            Check.equal(0x808, guidance[0], "guidance");
            Check.isTrue(position[0] == 12.5 && position[1] == -3.25, "position");
        }
        long before = count("attach");
        Check.equal(UNSUPPORTED, KelvraVistacraft3.nativeSetImageFormat(s.obj, "NV12"), "unknown name");
        Check.equal(UNSUPPORTED, KelvraVistacraft3.nativeAttach(s.obj, new byte[area * 4]), "attach id 0");
        Check.equal(before, count("attach"), "no engine call for id 0");
        s.close();
    }

    // With the direction left to the engine, the output buffer comes once, at
    // the recommended size, when the engine first reports a direction.
    static void outputOnDecidedDirection() {
        final int w = 32, h = 24;
        Session s = new Session("YUV420_SEMIPLANAR", 0, w, h);
        EngineRecord.setRecommendedSize(200, 60);
        Check.equal(0, KelvraVistacraft3.nativeStart(s.obj, w, h), "start");
        byte[] frame = new byte[w * h * 3 / 2];
        int[] size = {-1, -1};
        Check.equal(BAD_STATE, KelvraVistacraft3.nativeGetOutputSize(s.obj, size), "size unknown yet");
        Check.isTrue(size[0] == 0 && size[1] == 0, "zero sizes");
        for (int i = 0; i < 3; ++i) Check.equal(0, KelvraVistacraft3.nativeAttach(s.obj, frame), "attach");
        Check.equal(1, count("getRecommendedOutputSize"), "only nativeGetOutputSize asked before the decision");
        EngineRecord.setAttachDirection(4);
        for (int i = 0; i < 3; ++i) Check.equal(0, KelvraVistacraft3.nativeAttach(s.obj, frame), "attach");
        Check.equal(2, count("getRecommendedOutputSize"), "asked once on the decision");
        int[] dir = {0};
        Check.equal(0, KelvraVistacraft3.nativeGetDirection(s.obj, dir), "direction");
        Check.equal(4, dir[0], "last direction");
        Check.equal(0, KelvraVistacraft3.nativeGetOutputSize(s.obj, size), "size known");
        Check.isTrue(size[0] == 200 && size[1] == 60, "recommended size");

        Bitmap preview = Bitmap.rgba(16, 12);
        Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(s.obj, 0, 0, preview), "preview");
        Check.isTrue(last("setOutputImageAndPreviewImage").equals(
                "setOutputImageAndPreviewImage output=200x60 strides=200,200 preview=16x12 planes=null,null"),
                last("setOutputImageAndPreviewImage"));
        Check.equal(1, preview.lockCount, "preview stays locked while the engine paints");
        Check.equal(0, KelvraVistacraft3.nativeAttach(s.obj, frame), "attach");
        Check.equal(0xFF123456, preview.pixel(0, 0), "the engine's paint lands in the bitmap");
        int[] rect = new int[4];
        Check.equal(0, KelvraVistacraft3.nativeEnd(s.obj, rect, 1, 0, 0, null), "end");
        Check.equal(0, preview.lockCount, "unlocked at end");
        Check.isTrue(Arrays.equals(rect, new int[] {3, 5, 7, 11}), "clip rectangle");
        s.close();

        // Finish without end lets the bitmap go as well.
        Session t = new Session("YUV420_SEMIPLANAR", 3, w, h);
        EngineRecord.setRecommendedSize(100, 40);
        Check.equal(0, KelvraVistacraft3.nativeStart(t.obj, w, h), "start fixed direction");
        Bitmap other = Bitmap.rgba(8, 8);
        Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(t.obj, 0, 0, other), "preview");
        Check.isTrue(last("setOutputImageAndPreviewImage").contains("output=100x40"), "allocated at start");
        Check.equal(0, KelvraVistacraft3.nativeAttach(t.obj, frame), "attach");
        Check.equal(2, count("getRecommendedOutputSize"), "start, then the first attach finds it in place");
        Check.equal(1, other.lockCount, "locked");
        t.close();
        Check.equal(0, other.lockCount, "unlocked at finish");

        // Once the engine holds the output, a later decision for another size
        // must not take the buffer from under it: the attach says so, and the
        // whole image is still the held one.
        Session u = new Session("YUV420_SEMIPLANAR", 3, w, h);
        EngineRecord.setRecommendedSize(100, 40);
        Check.equal(0, KelvraVistacraft3.nativeStart(u.obj, w, h), "start fixed direction");
        Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(u.obj, 0, 0, Bitmap.rgba(8, 8)), "preview");
        EngineRecord.setRecommendedSize(120, 40);
        EngineRecord.setAttachDirection(4);
        Check.equal(BAD_STATE, KelvraVistacraft3.nativeAttach(u.obj, frame), "a new size while the engine holds");
        Check.equal(0, KelvraVistacraft3.nativeAttach(u.obj, frame), "later attaches ask no more");
        Check.equal(0, KelvraVistacraft3.nativeGetOutputImage(u.obj, new byte[100 * 40 * 3 / 2], 0, 0, 1000, 1000),
                "the whole image is the held 100x40 buffer");
        u.close();
    }

    static void outputSlicing() {
        final int w = 20, h = 10;
        Session s = new Session("YUV420_SEMIPLANAR", 3, w, h);
        EngineRecord.setRecommendedSize(w, h);
        KelvraVistacraft3.nativeStart(s.obj, 8, 8);
        Check.equal(0, KelvraVistacraft3.nativeSetPreviewImageSize(s.obj, 0, 0, Bitmap.rgba(4, 4)), "preview");
        int[][] rects = {{0, 0, w, h}, {-5, -5, w + 10, h + 10}, {0, 1, w, h}, {5, 3, 17, 8}, {3, 3, 3, 9},
                         {4, 6, 9, 6}};
        for (int[] r : rects) {
            int x0 = Math.max(r[0], 0), y0 = Math.max(r[1], 0), x1 = Math.min(r[2], w), y1 = Math.min(r[3], h);
            int rows = Math.max(y1 - y0, 0), cols = Math.max(x1 - x0, 0);
            if (rows == 0 || cols == 0) rows = cols = 0;
            byte[] expected = new byte[cols * rows + cols * ((rows + 1) / 2) + 16];
            Arrays.fill(expected, (byte) 0x77);
            int n = 0;
            for (int y = y0; y < y0 + rows; ++y)
                for (int x = x0; x < x1; ++x) expected[n++] = (byte) (7 * (y * w + x) + 3);
            for (int k = 0; k < (rows + 1) / 2; ++k)
                for (int j = 0; j < cols; ++j) expected[n++] = (byte) (5 * ((y0 / 2 + k) * w + (x0 & ~1) + j) + 1);
            byte[] out = new byte[expected.length];
            Arrays.fill(out, (byte) 0x77);
            Check.equal(0, KelvraVistacraft3.nativeGetOutputImage(s.obj, out, r[0], r[1], r[2], r[3]),
                    "output image " + Arrays.toString(r));
            Check.bytes(expected, out, "slice " + Arrays.toString(r));
            if (n > 0) {
                Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeGetOutputImage(s.obj, new byte[n - 1], r[0],
                        r[1], r[2], r[3]), "short out " + Arrays.toString(r));
            }
            Check.equal(0, KelvraVistacraft3.nativeCreateOutputImage(s.obj, r[0], r[1], r[2], r[3]), "view");
        }
        s.close();
    }

    static void endModes() {
        Session s = new Session("YUV420_SEMIPLANAR", 3, 16, 16);
        Check.equal(0, KelvraVistacraft3.nativeGetEndStatus(s.obj), "end status of a new object");
        int[] rect = {9, 9, 9, 9};
        EngineRecord.setEndStatus(2);
        Check.equal(0, KelvraVistacraft3.nativeEnd(s.obj, rect, 7, 0, 0, null), "mode 7");
        Check.isTrue(last("end").equals("end mode=0"), "mode 7 keeps the mode of a new object");
        Check.equal(2, KelvraVistacraft3.nativeGetEndStatus(s.obj), "engine's end status");
        Check.equal(0, KelvraVistacraft3.nativeEnd(s.obj, rect, 1, 0, 0, null), "mode 1");
        Check.equal(0, KelvraVistacraft3.nativeEnd(s.obj, rect, 7, 0, 0, null), "mode 7 again");
        Check.isTrue(last("end").equals("end mode=1"), "mode 7 keeps the previous mode");
        EngineRecord.setStatus("end", BAD_STATE);
        rect = new int[] {9, 9, 9, 9};
        Check.equal(BAD_STATE, KelvraVistacraft3.nativeEnd(s.obj, rect, 0, 0, 0, null), "failed end");
        Check.isTrue(Arrays.equals(rect, new int[] {9, 9, 9, 9}), "a failed end leaves rect");
        s.close();
    }

    static void gyroscope() {
        Session s = new Session("YUV420_SEMIPLANAR", 0, 16, 16);
        Object[] samples = new Object[10_000];
        double sum = 0;
        for (int i = 0; i < samples.length; ++i) {
            long t = 1_000_000_000_000L + 5_000_000L * i;
            double x = Math.sin(i), y = Math.cos(i * 0.5), z = i * 1e-4;
            samples[i] = new SensorSample(t, new double[] {x, y, z, 99});
            sum += (double) t * 1e-9 + x + 2 * y + 3 * z;
        }
        Check.equal(0, KelvraVistacraft3.nativeSetGyroscopeData(s.obj, samples), "10,000 samples");
        String rec = last("setGyroscopeData");
        Check.isTrue(rec.startsWith("setGyroscopeData n=10000 first=1000000000000,0,1,0 "), rec);
        double recorded = Double.parseDouble(rec.substring(rec.indexOf("sum=") + 4));
        Check.isTrue(recorded == sum, "every sample in order: " + recorded + " vs " + sum);

        long before = count("setGyroscopeData");
        Check.equal(0, KelvraVistacraft3.nativeSetGyroscopeData(s.obj, new Object[0]), "empty");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeSetGyroscopeData(s.obj, null), "null");
        Object[][] bad = {
            {new SensorSample(1, 0, 0, 0), new SensorSample(2, new double[2])},
            {new SensorSample(1, null)},
            {null},
            {"not a sample"},
        };
        for (Object[] b : bad) {
            Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeSetGyroscopeData(s.obj, b), "bad samples");
        }
        Check.equal(before, count("setGyroscopeData"), "empty and bad arrays never reach the engine");
        s.close();
    }

    static void sensorAndParams() {
        Session s = new Session("YUV420_SEMIPLANAR", 0, 16, 16);
        Check.equal(0, KelvraVistacraft3.nativeSetRotationVector(s.obj, new double[] {0.25, -0.5, 0.125}), "rv");
        Check.isTrue(last("setRotationVector").equals("setRotationVector 0.25 -0.5 0.125"), "rotation vector");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeSetRotationVector(s.obj, null), "null vector");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeSetRotationVector(s.obj, new double[2]), "short vector");
        Check.equal(0, KelvraVistacraft3.nativeSetInitialRotationByGravity(s.obj, 0.5, 9.75, -1), "gravity");
        Check.isTrue(last("setInitialRotationByGravity").equals("setInitialRotationByGravity 0.5 9.75 -1"), "gravity");

        KelvraVistacraft3.RunParam r = new KelvraVistacraft3.RunParam();
        r.use_deform = 1; r.use_deghost = 2; r.noiseReductionStrength = 3; r.unsharpStrength = 4;
        r.aspect_ratio_gain = 5.5; r.shrink_ratio = 6.5; r.zrotation_coeff = 7.5; r.draw_threshold = 8.5;
        r.distortion_k1 = 9.5; r.distortion_k2 = 10.5; r.distortion_k3 = 11.5; r.distortion_k4 = 12.5;
        r.aov_gain = 13.5; r.rotation_ratio = 14.5; r.reverse_warning = 15.5; r.reverse_error = 16.5;
        r.too_far_warning = 17.5; r.too_far_error = 18.5; r.fast_warning = 19.5;
        r.motion_detection_mode = 20; r.projection_mode = 21;
        Check.equal(0, KelvraVistacraft3.nativeSetParam(s.obj, r), "setParam");
        Check.isTrue(last("setParams").equals("setParams 1 2 3 4 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5 14.5 "
                + "15.5 16.5 17.5 18.5 19.5 20 21"), "each field to its place: " + last("setParams"));
        String[] listing = {
            "getRunParam   begin  --->", "nr_strength           [3]", "unsharp_strength      [4]",
            "shrink_ratio          [6.500000]", "zrotation_coeff       [7.500000]", "draw_threshold        [8.500000]",
            "distortion[0]         [9.500000]", "distortion[1]         [10.500000]",
            "distortion[2]         [11.500000]", "distortion[3]         [12.500000]",
            "rotation_ratio        [14.500000]", "use_deform            [1]", "use_deghost           [2]",
            "aspect_ratio_gain     [5.500000]", "aov_gain              [13.500000]", "motion_detection_mode [20]",
            "projection_mode       [21]", "reverse_warning       [15.500000]", "reverse_error         [16.500000]",
            "too_far_warning       [17.500000]", "too_far_error         [18.500000]",
            "fast_warning          [19.500000]", "getRunParam   end  --->",
        };
        List<String> log = Arrays.asList(EngineRecord.log());
        int at = log.lastIndexOf("4/KelvraVistacraft3_JNI: " + listing[0]);
        Check.isTrue(at >= 0 && at + listing.length <= log.size(), "run listing logged: " + log);
        for (int i = 0; i < listing.length; ++i) {
            Check.isTrue(log.get(at + i).equals("4/KelvraVistacraft3_JNI: " + listing[i]),
                    "run listing line " + i + ": " + log.get(at + i));
        }
        EngineRecord.setStatus("setParams", BAD_STATE);
        Check.equal(BAD_STATE, KelvraVistacraft3.nativeSetParam(s.obj, r), "engine status passed on");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeSetParam(s.obj, null), "null parameters");
        Check.equal(0, KelvraVistacraft3.nativeSetAttachMoveParam(s.obj, 1, 2), "move param");
        Check.isTrue(KelvraVistacraft3.nativeGetVersion().equals("recorder 1.0"), "version");
        Check.equal(0, KelvraVistacraft3.nativeGetImage(s.obj, new byte[4]), "getImage");
        Check.equal(BAD_ARGUMENT, KelvraVistacraft3.nativeGetRotatedSmallImage(s.obj, null), "null buffer");
        s.close();
    }

    static void badBitmaps() {
        Session s = new Session("YUV420_SEMIPLANAR", 3, 16, 16);
        EngineRecord.setRecommendedSize(32, 16);
        KelvraVistacraft3.nativeStart(s.obj, 16, 16);
        Bitmap rgb565 = new Bitmap(8, 8, 16, Bitmap.RGB_565, 0, (byte) 0);
        Bitmap padded = new Bitmap(8, 8, 40, Bitmap.RGBA_8888, 0, (byte) 0);
        Bitmap infoFails = Bitmap.rgba(8, 8);
        infoFails.failInfo = -2;
        Bitmap lockFails = Bitmap.rgba(8, 8);
        lockFails.failLock = -3;
        Object[][] cases = {{rgb565, BAD_ARGUMENT}, {padded, BAD_ARGUMENT}, {infoFails, -2}, {lockFails, -3},
                            {null, BAD_ARGUMENT}};
        for (Object[] c : cases) {
            Bitmap b = (Bitmap) c[0];
            Check.equal((Integer) c[1], KelvraVistacraft3.nativeSetPreviewImageSize(s.obj, 0, 0, b), "bitmap");
            if (b != null) Check.equal(0, b.lockCount, "left unlocked");
        }
        Check.equal(0, count("setOutputImageAndPreviewImage"), "no bad bitmap reaches the engine");
        EngineRecord.setStatus("setOutputImageAndPreviewImage", BAD_STATE);
        Bitmap refused = Bitmap.rgba(8, 8);
        Check.equal(BAD_STATE, KelvraVistacraft3.nativeSetPreviewImageSize(s.obj, 0, 0, refused), "refused");
        Check.equal(0, refused.lockCount, "unlocked when the engine does not take it");
        s.close();
    }

    static void shortArrays() {
        final int w = 16, h = 16;
        Session s = new Session("YUV420_SEMIPLANAR", 3, w, h);
        EngineRecord.setRecommendedSize(32, 16);
        KelvraVistacraft3.nativeStart(s.obj, w, h);
        long before = calls().size();
        ByteBuffer y = filled(w * h, 1), uv = filled(w * h / 2, 2);
        int[] results = {
            KelvraVistacraft3.nativeAttach(s.obj, new byte[w * h * 3 / 2 - 1]),
            KelvraVistacraft3.nativeAttach(s.obj, null),
            KelvraVistacraft3.nativeAttachYuv(s.obj, filled(w * h - 1, 1), uv, uv, w, w, w, 1, 2, 2, null, new int[1]),
            KelvraVistacraft3.nativeAttachYuv(s.obj, y, filled(w * h / 2 - 2, 2), uv, w, w, w, 1, 2, 2, null, new int[1]),
            KelvraVistacraft3.nativeAttachYuv(s.obj, y, uv, uv, w, w, w, 1, 2, 2, null, new int[0]),
            KelvraVistacraft3.nativeAttachYuv(s.obj, y, uv, uv, w, w, w, 1, 2, 2, new double[1], new int[1]),
            KelvraVistacraft3.nativeAttachYuv(s.obj, ByteBuffer.allocate(w * h), uv, uv, w, w, w, 1, 2, 2, null, new int[1]),
            KelvraVistacraft3.nativeGetOutputSize(s.obj, new int[1]),
            KelvraVistacraft3.nativeGetDirection(s.obj, null),
            KelvraVistacraft3.nativeEnd(s.obj, new int[3], 0, 0, 0, null),
            KelvraVistacraft3.nativeGetOutputImage(s.obj, null, 0, 0, 4, 4),
            KelvraVistacraft3.nativeInitialize(s.obj, null, s.info),
            KelvraVistacraft3.nativeStart(0, w, h),
        };
        for (int i = 0; i < results.length; ++i) Check.equal(BAD_ARGUMENT, results[i], "refused call " + i);
        Check.equal(before, calls().size(), "no refused call reaches the engine");
        // A camera's semi-planar views overlap: the U view ends one byte short
        // of the last pair, which lies in the V view.
        ByteBuffer plane = filled(w * h / 2, 2);
        ByteBuffer u = slice(plane, 0, w * h / 2 - 1), v = slice(plane, 1, w * h / 2 - 1);
        Check.equal(0, KelvraVistacraft3.nativeAttachYuv(s.obj, y, u, v, w, w, w, 1, 2, 2, null, new int[1]),
                "camera's overlapping chroma views");
        s.close();
    }

    static ByteBuffer slice(ByteBuffer b, int offset, int length) {
        ByteBuffer d = b.duplicate();
        d.position(offset);
        d.limit(offset + length);
        return d.slice();
    }
}

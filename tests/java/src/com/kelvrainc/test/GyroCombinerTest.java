// The sensor-fusion binding in a real JVM under -Xcheck:jni: a whole session with
// a constant turn rate, the largest batch, and bad arguments refused.
package com.kelvrainc.test;

import com.kelvrainc.core.KelvraGyroCombiner;
import com.kelvrainc.core.SensorSample;

public final class GyroCombinerTest {
    private static final int BAD_ARGUMENT = 0x80000001;
    private static final int GYROSCOPE = 0;

    public static void main(String[] args) {
        String version = KelvraGyroCombiner.nativeGetVersion();
        Check.isTrue(version != null && !version.isEmpty(), "version text");

        long h = KelvraGyroCombiner.createNativeObject();
        Check.isTrue(h != 0, "native object");
        Check.equal(0, KelvraGyroCombiner.initialize(h), "initialize");
        Check.equal(0, KelvraGyroCombiner.setMode(h, 0), "setMode");
        Check.equal(0, KelvraGyroCombiner.setAppState(h, 0), "setAppState");
        Check.equal(0, KelvraGyroCombiner.setRotation(h, 90), "setRotation");
        Check.equal(0, KelvraGyroCombiner.setSensorReliability(h, GYROSCOPE, 3), "reliability");
        Check.equal(0, KelvraGyroCombiner.setOffsetMode(h, 0), "setOffsetMode");
        Check.equal(0, KelvraGyroCombiner.setOffset(h, new SensorSample(0, 0, 0, 0), GYROSCOPE),
                "setOffset");

        constantTurn(h);
        largestBatch(h);
        badArguments(h);

        Check.equal(0, KelvraGyroCombiner.finish(h), "finish");
        KelvraGyroCombiner.deleteNativeObject(h);
        KelvraGyroCombiner.deleteNativeObject(0);
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.calc(0), "handle 0");
        System.out.println("GyroCombinerTest passed");
    }

    // One second at a constant body rate w is the rotation by |w| about w / |w|.
    private static void constantTurn(long h) {
        double[] w = {0.3, -0.2, 0.6};
        SensorSample[] samples = new SensorSample[201];
        for (int i = 0; i < samples.length; ++i) {
            samples[i] = new SensorSample(5_000_000L * i, w[0], w[1], w[2]);
        }
        Check.equal(0, KelvraGyroCombiner.setSensorData(h, samples, GYROSCOPE), "setSensorData");
        Check.equal(0, KelvraGyroCombiner.calc(h), "calc");
        double[] m = new double[9];
        Check.equal(0, KelvraGyroCombiner.outputRotationMatrix3x3(h, 0, m), "matrix");
        double n = Math.sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        double x = w[0] / n, y = w[1] / n, z = w[2] / n;
        double c = StrictMath.cos(n), s = StrictMath.sin(n), v = 1 - c;
        double[] r = {
            c + x * x * v, x * y * v - z * s, x * z * v + y * s,
            y * x * v + z * s, c + y * y * v, y * z * v - x * s,
            z * x * v - y * s, z * y * v + x * s, c + z * z * v};
        for (int i = 0; i < 9; ++i) Check.near(r[i], m[i], 1e-12, "matrix element " + i);

        // Mode 1 turns the result by the display rotation of 90 degrees about z:
        // its first column is the second column of R, its second minus the first.
        double[] m1 = new double[9];
        Check.equal(0, KelvraGyroCombiner.outputRotationMatrix3x3(h, 1, m1), "matrix mode 1");
        for (int row = 0; row < 3; ++row) {
            Check.near(m[3 * row + 1], m1[3 * row], 1e-12, "rotated column 0");
            Check.near(-m[3 * row], m1[3 * row + 1], 1e-12, "rotated column 1");
            Check.near(m[3 * row + 2], m1[3 * row + 2], 1e-12, "rotated column 2");
        }

        double[] angles = new double[3];
        Check.equal(0, KelvraGyroCombiner.outputRotationAngle(h, angles), "angles");
        Check.near(Math.atan2(r[3], r[0]), angles[0], 1e-12, "yaw");
        Check.near(Math.asin(-r[6]), angles[1], 1e-12, "pitch");
        Check.near(Math.atan2(r[7], r[8]), angles[2], 1e-12, "roll");
    }

    // A full batch makes over a thousand local references, each deleted in turn.
    private static void largestBatch(long h) {
        SensorSample[] samples = new SensorSample[512];
        for (int i = 0; i < samples.length; ++i) {
            samples[i] = new SensorSample(2_000_000_000L + i, 0, 0, 0);
        }
        Check.equal(0, KelvraGyroCombiner.setSensorData(h, samples, GYROSCOPE), "512 samples");
        Check.equal(0, KelvraGyroCombiner.calc(h), "calc after 512");
        SensorSample[] tooMany = new SensorSample[513];
        System.arraycopy(samples, 0, tooMany, 0, 512);
        tooMany[512] = samples[0];
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.setSensorData(h, tooMany, GYROSCOPE),
                "513 samples");
        Check.equal(0, KelvraGyroCombiner.setSensorData(h, new SensorSample[0], GYROSCOPE),
                "no samples");
    }

    private static void badArguments(long h) {
        Object[] bad = {
            null,
            new SensorSample(1, null),
            new SensorSample(1, new double[] {1, 2}),
            new Object(),
            "not a sample",
        };
        for (int i = 0; i < bad.length; ++i) {
            Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.setOffset(h, bad[i], GYROSCOPE),
                    "setOffset bad " + i);
            Object[] batch = {new SensorSample(1, 1, 2, 3), bad[i]};
            Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.setSensorData(h, batch, GYROSCOPE),
                    "setSensorData bad " + i);
        }
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.setSensorData(h, null, GYROSCOPE), "null batch");
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.outputRotationMatrix3x3(h, 0, new double[8]),
                "short matrix");
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.outputRotationMatrix3x3(h, 0, null),
                "null matrix");
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.outputRotationAngle(h, new double[2]),
                "short angles");
        Check.equal(BAD_ARGUMENT, KelvraGyroCombiner.outputRotationAngle(h, null), "null angles");
    }
}

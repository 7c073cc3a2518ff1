// A time-stamped three-axis sensor sample as the bindings read it by field name.
package com.kelvrainc.core;

public final class SensorSample {
    public long mTimeStamp;
    public double[] mValues;

    public SensorSample(long timeStamp, double[] values) {
        mTimeStamp = timeStamp;
        mValues = values;
    }

    public SensorSample(long timeStamp, double x, double y, double z) {
        this(timeStamp, new double[] {x, y, z});
    }
}

// A file-descriptor provider over one folder that counts what the binding asks
// of it. failWrite and failRead make the opens answer -1.
package com.kelvrainc.test;

import com.kelvrainc.core.FileDescriptorProvider;
import java.util.ArrayList;
import java.util.List;

public final class TestFdProvider implements FileDescriptorProvider {
    static {
        System.loadLibrary("kel_java_test_fd");
    }

    public static native int openFd(String path, boolean write);
    // Descriptors of this process open on files below the folder under.
    public static native int openCount(String under);

    private final String dir;
    public final List<String> asked = new ArrayList<>();
    public int closeCalls;
    public boolean failWrite;
    public boolean failRead;

    public TestFdProvider(String dir) {
        this.dir = dir;
    }

    @Override
    public int getWriteFdAtInputDir(String name) {
        asked.add("w:" + name);
        return failWrite ? -1 : openFd(dir + "/" + name, true);
    }

    @Override
    public int getReadFdAtInputDir(String name) {
        asked.add("r:" + name);
        return failRead ? -1 : openFd(dir + "/" + name, false);
    }

    @Override
    public void closeParcelFileDescriptor() {
        ++closeCalls;
    }
}

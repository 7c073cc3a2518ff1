// Opens files for the panorama binding by name when the application has no
// direct file access: descriptors for writing and reading in the input folder,
// and one call to release what was handed out when a native call is done.
package com.kelvrainc.core;

public interface FileDescriptorProvider {
    int getWriteFdAtInputDir(String name);
    int getReadFdAtInputDir(String name);
    void closeParcelFileDescriptor();
}

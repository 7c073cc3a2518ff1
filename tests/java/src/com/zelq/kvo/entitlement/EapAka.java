// The entitlement client's EAP-AKA class: derives K_aut natively.
package com.zelq.kvo.entitlement;

public final class EapAka {
    static {
        System.loadLibrary("entkey");
    }

    private EapAka() {}

    public static native byte[] getEapAkaAuthKey(byte[] mk);
}

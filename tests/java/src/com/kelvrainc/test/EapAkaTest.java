// K_aut through both entitlement classes in a real JVM: bytes 16 to 31 of the
// first PRF round of RFC 4186's example master key.
package com.kelvrainc.test;

import java.util.function.UnaryOperator;

public final class EapAkaTest {
    private static final String MK = "e576d5ca 332e9930 018bf1ba ee2763c7 95b3c712";
    private static final String K_AUT = "25af1942 efcbf4bc 72b39434 21f2a974";

    public static void main(String[] args) {
        check("ts43", com.zelq.ts43.entitlement.EapAka::getEapAkaAuthKey);
        check("kvo", com.zelq.kvo.entitlement.EapAka::getEapAkaAuthKey);
        System.out.println("EapAkaTest passed");
    }

    private static void check(String name, UnaryOperator<byte[]> derive) {
        byte[] mk = Check.fromHex(MK);
        Check.bytes(Check.fromHex(K_AUT), derive.apply(mk), name + " K_aut");
        Check.bytes(Check.fromHex(MK), mk, name + " master key unchanged");
        // A shorter key is zero-padded: an empty one equals twenty zero bytes.
        Check.bytes(derive.apply(new byte[20]), derive.apply(new byte[0]), name + " empty key");
        Check.isTrue(derive.apply(null) == null, name + " null master key gives null");
    }
}

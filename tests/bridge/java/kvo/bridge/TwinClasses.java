package kvo.bridge;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.util.List;

/**
 * A class of one name defined by a class loader of its own each time, with
 * the public int fields given and a public constructor: one name loaded
 * twice, as two classes whose fields lie at different places.
 */
final class TwinClasses {
    static final String NAME = "kvo.bridge.Twin";

    private TwinClasses() {}

    /** A new class NAME with these int fields, in this order. */
    static Class<?> define(List<String> fields) throws IOException {
        byte[] bytes = classFile(fields);
        return new ClassLoader(null) {
            Class<?> define() {
                return defineClass(NAME, bytes, 0, bytes.length);
            }
        }.define();
    }

    /** An instance of cls with each of its int fields set. */
    static Object instance(Class<?> cls, List<String> fields, int... values) throws ReflectiveOperationException {
        Object object = cls.getConstructor().newInstance();
        for (int i = 0; i < values.length; ++i) {
            cls.getField(fields.get(i)).setInt(object, values[i]);
        }
        return object;
    }

    // Constant pool entries, in the order classFile writes them.
    private static final int THIS_NAME = 1, THIS_CLASS = 2, OBJECT_NAME = 3, OBJECT_CLASS = 4, INT = 5, INIT = 6,
            VOID = 7, INIT_TYPE = 8, OBJECT_INIT = 9, CODE = 10, FIRST_FIELD = 11;

    private static byte[] classFile(List<String> fields) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(0xCAFEBABE);
        out.writeShort(0);
        out.writeShort(52);  // Java 8: no stack maps for straight code
        out.writeShort(FIRST_FIELD + fields.size());
        utf8(out, NAME.replace('.', '/'));
        classEntry(out, THIS_NAME);
        utf8(out, "java/lang/Object");
        classEntry(out, OBJECT_NAME);
        utf8(out, "I");
        utf8(out, "<init>");
        utf8(out, "()V");
        out.writeByte(12);  // NameAndType
        out.writeShort(INIT);
        out.writeShort(VOID);
        out.writeByte(10);  // Methodref
        out.writeShort(OBJECT_CLASS);
        out.writeShort(INIT_TYPE);
        utf8(out, "Code");
        for (String field : fields) {
            utf8(out, field);
        }
        out.writeShort(0x0021);  // public, super
        out.writeShort(THIS_CLASS);
        out.writeShort(OBJECT_CLASS);
        out.writeShort(0);  // interfaces
        out.writeShort(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            out.writeShort(0x0001);  // public
            out.writeShort(FIRST_FIELD + i);
            out.writeShort(INT);
            out.writeShort(0);
        }
        out.writeShort(1);  // the constructor: super(), return
        out.writeShort(0x0001);
        out.writeShort(INIT);
        out.writeShort(VOID);
        out.writeShort(1);
        out.writeShort(CODE);
        byte[] code = {0x2a, (byte) 0xb7, 0, OBJECT_INIT, (byte) 0xb1};  // aload_0, invokespecial, return
        out.writeInt(12 + code.length);
        out.writeShort(1);  // stack
        out.writeShort(1);  // locals
        out.writeInt(code.length);
        out.write(code);
        out.writeShort(0);  // exceptions
        out.writeShort(0);  // attributes of the code
        out.writeShort(0);  // attributes of the class
        return bytes.toByteArray();
    }

    private static void utf8(DataOutputStream out, String text) throws IOException {
        out.writeByte(1);
        out.writeUTF(text);
    }

    private static void classEntry(DataOutputStream out, int nameIndex) throws IOException {
        out.writeByte(7);
        out.writeShort(nameIndex);
    }
}

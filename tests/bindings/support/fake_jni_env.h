// A JNIEnv for unit tests of native methods: it answers the calls the bindings
// make over a small object model and records how arrays are released and how
// many local references are alive, which a real JVM does not show. Calls it does
// not answer are null slots in the table and crash at once.
#ifndef KEL_TESTS_BINDINGS_SUPPORT_FAKE_JNI_ENV_H
#define KEL_TESTS_BINDINGS_SUPPORT_FAKE_JNI_ENV_H

#include <gtest/gtest.h>
#include <jni.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kel_test {

struct FakeObject {
  enum Kind { kClass, kSample, kByteArray, kDoubleArray, kObjectArray, kString } kind;
  // kClass: the fields a sample class declares, name -> signature.
  std::map<std::string, std::string> fields;
  // kSample
  FakeObject* cls = nullptr;
  jlong timeStamp = 0;
  FakeObject* values = nullptr;  // a double array or null
  // arrays and strings
  std::vector<jbyte> bytes;
  std::vector<jdouble> doubles;
  std::vector<FakeObject*> elements;
  std::string text;
};

struct Release {
  FakeObject* array;
  jint mode;
};

class FakeJni {
 public:
  FakeJni() {
    memset(&table_, 0, sizeof(table_));
    table_.reserved0 = this;
    table_.GetObjectClass = [](JNIEnv* e, jobject o) -> jclass {
      FakeJni* f = self(e);
      return reinterpret_cast<jclass>(f->local(f->obj(o)->cls));
    };
    table_.GetFieldID = [](JNIEnv* e, jclass c, const char* name, const char* sig) -> jfieldID {
      FakeJni* f = self(e);
      auto it = f->obj(c)->fields.find(name);
      if (it == f->obj(c)->fields.end() || it->second != sig) {
        f->pending = true;  // NoSuchFieldError
        return nullptr;
      }
      return reinterpret_cast<jfieldID>(const_cast<std::string*>(&it->first));
    };
    table_.GetLongField = [](JNIEnv* e, jobject o, jfieldID id) -> jlong {
      EXPECT_EQ("mTimeStamp", *reinterpret_cast<std::string*>(id));
      return self(e)->obj(o)->timeStamp;
    };
    table_.GetObjectField = [](JNIEnv* e, jobject o, jfieldID id) -> jobject {
      EXPECT_EQ("mValues", *reinterpret_cast<std::string*>(id));
      FakeJni* f = self(e);
      return f->local(f->obj(o)->values);
    };
    table_.GetArrayLength = [](JNIEnv* e, jarray a) -> jsize {
      FakeObject* o = self(e)->obj(a);
      switch (o->kind) {
        case FakeObject::kByteArray: return static_cast<jsize>(o->bytes.size());
        case FakeObject::kDoubleArray: return static_cast<jsize>(o->doubles.size());
        default: return static_cast<jsize>(o->elements.size());
      }
    };
    table_.GetObjectArrayElement = [](JNIEnv* e, jobjectArray a, jsize i) -> jobject {
      FakeJni* f = self(e);
      FakeObject* o = f->obj(a);
      if (i < 0 || static_cast<size_t>(i) >= o->elements.size()) {
        f->pending = true;  // ArrayIndexOutOfBoundsException
        return nullptr;
      }
      return f->local(o->elements[static_cast<size_t>(i)]);
    };
    table_.DeleteLocalRef = [](JNIEnv* e, jobject o) {
      if (o != nullptr) --self(e)->liveLocals;
    };
    table_.ExceptionCheck = [](JNIEnv* e) -> jboolean { return self(e)->pending ? JNI_TRUE : JNI_FALSE; };
    table_.ExceptionClear = [](JNIEnv* e) { self(e)->pending = false; };
    table_.GetDoubleArrayElements = [](JNIEnv* e, jdoubleArray a, jboolean* isCopy) -> jdouble* {
      FakeJni* f = self(e);
      if (isCopy) *isCopy = JNI_TRUE;
      f->pins.emplace_back(f->obj(a)->doubles);
      ++f->livePins;
      return f->pins.back().data();
    };
    table_.ReleaseDoubleArrayElements = [](JNIEnv* e, jdoubleArray a, jdouble* p, jint mode) {
      FakeJni* f = self(e);
      FakeObject* o = f->obj(a);
      if (mode != JNI_ABORT) memcpy(o->doubles.data(), p, o->doubles.size() * sizeof(jdouble));
      f->releases.push_back({o, mode});
      if (mode != JNI_COMMIT) --f->livePins;
    };
    table_.GetByteArrayElements = [](JNIEnv* e, jbyteArray a, jboolean* isCopy) -> jbyte* {
      FakeJni* f = self(e);
      if (isCopy) *isCopy = JNI_TRUE;
      f->bytePins.emplace_back(f->obj(a)->bytes);
      ++f->livePins;
      return f->bytePins.back().data();
    };
    table_.ReleaseByteArrayElements = [](JNIEnv* e, jbyteArray a, jbyte* p, jint mode) {
      FakeJni* f = self(e);
      FakeObject* o = f->obj(a);
      if (mode != JNI_ABORT) memcpy(o->bytes.data(), p, o->bytes.size());
      f->releases.push_back({o, mode});
      if (mode != JNI_COMMIT) --f->livePins;
    };
    table_.NewByteArray = [](JNIEnv* e, jsize n) -> jbyteArray {
      FakeJni* f = self(e);
      if (f->failNewArray) {
        f->pending = true;  // OutOfMemoryError
        return nullptr;
      }
      FakeObject* o = f->make(FakeObject::kByteArray);
      o->bytes.assign(static_cast<size_t>(n), 0);
      return reinterpret_cast<jbyteArray>(f->local(o));
    };
    table_.SetByteArrayRegion = [](JNIEnv* e, jbyteArray a, jsize start, jsize n, const jbyte* src) {
      FakeObject* o = self(e)->obj(a);
      ASSERT_LE(static_cast<size_t>(start + n), o->bytes.size());
      memcpy(o->bytes.data() + start, src, static_cast<size_t>(n));
    };
    table_.NewStringUTF = [](JNIEnv* e, const char* s) -> jstring {
      FakeJni* f = self(e);
      FakeObject* o = f->make(FakeObject::kString);
      o->text = s;
      return reinterpret_cast<jstring>(f->local(o));
    };
    env_.functions = &table_;
    sampleClass = make(FakeObject::kClass);
    sampleClass->fields = {{"mTimeStamp", "J"}, {"mValues", "[D"}};
  }

  JNIEnv* env() { return &env_; }

  template <typename T = jobject>
  static T ref(FakeObject* o) {
    return reinterpret_cast<T>(o);
  }

  FakeObject* sample(jlong t, std::vector<jdouble> v) { return sample(t, doubles(std::move(v))); }
  FakeObject* sample(jlong t, FakeObject* values) {
    FakeObject* o = make(FakeObject::kSample);
    o->cls = sampleClass;
    o->timeStamp = t;
    o->values = values;
    return o;
  }
  FakeObject* doubles(std::vector<jdouble> v) {
    FakeObject* o = make(FakeObject::kDoubleArray);
    o->doubles = std::move(v);
    return o;
  }
  FakeObject* bytes(std::vector<jbyte> v) {
    FakeObject* o = make(FakeObject::kByteArray);
    o->bytes = std::move(v);
    return o;
  }
  FakeObject* objects(std::vector<FakeObject*> v) {
    FakeObject* o = make(FakeObject::kObjectArray);
    o->elements = std::move(v);
    return o;
  }

  // Forgets what the last calls recorded.
  void resetRecord() {
    releases.clear();
    liveLocals = peakLocals = 0;
  }

  FakeObject* sampleClass;
  std::vector<Release> releases;
  int liveLocals = 0;   // local references made by the calls and not deleted
  int peakLocals = 0;   // the most that were alive at once
  int livePins = 0;     // array elements got and not released
  bool pending = false; // an exception is pending
  bool failNewArray = false;

 private:
  static FakeJni* self(JNIEnv* e) { return static_cast<FakeJni*>(e->functions->reserved0); }
  FakeObject* obj(void* o) { return static_cast<FakeObject*>(o); }
  jobject local(FakeObject* o) {
    if (o == nullptr) return nullptr;
    if (++liveLocals > peakLocals) peakLocals = liveLocals;
    return reinterpret_cast<jobject>(o);
  }
  FakeObject* make(FakeObject::Kind k) {
    store_.emplace_back();
    store_.back().kind = k;
    return &store_.back();
  }

  JNINativeInterface_ table_;
  JNIEnv env_;
  std::deque<FakeObject> store_;
  std::deque<std::vector<jdouble>> pins;
  std::deque<std::vector<jbyte>> bytePins;
};

}  // namespace kel_test

#endif  // KEL_TESTS_BINDINGS_SUPPORT_FAKE_JNI_ENV_H

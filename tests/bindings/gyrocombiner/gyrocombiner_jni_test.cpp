// The sensor-fusion binding over the stand-in library: which library function
// each native method reaches and with what, how Java arrays are read and
// released (fake JNI environment), and the attitude a constant rate gives.
// kel-test-libs: kelvra_gyrocombiner_jni_core
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "bindings/gyrocombiner/gyrocombiner_jni.h"
#include "platform/gyrocombiner/gyrocombiner_testing.h"
#include "tests/bindings/support/fake_jni_env.h"

#define FUSION(name) Java_com_kelvrainc_core_KelvraGyroCombiner_##name
extern "C" {
jlong FUSION(createNativeObject)(JNIEnv*, jclass);
void FUSION(deleteNativeObject)(JNIEnv*, jclass, jlong);
jstring FUSION(nativeGetVersion)(JNIEnv*, jclass);
jint FUSION(initialize)(JNIEnv*, jclass, jlong);
jint FUSION(finish)(JNIEnv*, jclass, jlong);
jint FUSION(setMode)(JNIEnv*, jclass, jlong, jint);
jint FUSION(setAppState)(JNIEnv*, jclass, jlong, jint);
jint FUSION(setRotation)(JNIEnv*, jclass, jlong, jint);
jint FUSION(setSensorReliability)(JNIEnv*, jclass, jlong, jint, jint);
jint FUSION(setOffsetMode)(JNIEnv*, jclass, jlong, jint);
jint FUSION(setOffset)(JNIEnv*, jclass, jlong, jobject, jint);
jint FUSION(setSensorData)(JNIEnv*, jclass, jlong, jobjectArray, jint);
jint FUSION(calc)(JNIEnv*, jclass, jlong);
jint FUSION(outputRotationMatrix3x3)(JNIEnv*, jclass, jlong, jint, jdoubleArray);
jint FUSION(outputRotationAngle)(JNIEnv*, jclass, jlong, jdoubleArray);
}

namespace {

using kel_test::FakeJni;
using kel_test::FakeObject;

constexpr jint kBadArgument = static_cast<jint>(0x80000001u);
constexpr jint kNoMemory = static_cast<jint>(0x80000004u);
constexpr jint kOdd = static_cast<jint>(0x8000ABCDu);  // no real status looks like this

class Fusion : public ::testing::Test {
 public:
  void SetUp() override {
    kel_gcstub::clear();
    kel_gcstub::resetBufferSize();
    handle = FUSION(createNativeObject)(env(), nullptr);
    ASSERT_NE(0, handle);
    obj = reinterpret_cast<kel_jni_FusionObject*>(static_cast<intptr_t>(handle));
  }
  void TearDown() override {
    FUSION(finish)(env(), nullptr, handle);
    FUSION(deleteNativeObject)(env(), nullptr, handle);
    kel_gcstub::resetBufferSize();
  }
  JNIEnv* env() { return jni.env(); }
  void** slot() { return &obj->libraryHandle; }
  jint init() {
    jint s = FUSION(initialize)(env(), nullptr, handle);
    kel_gcstub::clear();
    jni.resetRecord();
    return s;
  }
  // The calls the library received, by function name.
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (const kel_gcstub::Call& c : kel_gcstub::calls()) v.push_back(c.function);
    return v;
  }
  jint setData(const std::vector<FakeObject*>& samples, jint type) {
    return FUSION(setSensorData)(env(), nullptr, handle,
                                 FakeJni::ref<jobjectArray>(jni.objects(samples)), type);
  }
  // A run that made JNI calls left no reference or pinned array behind.
  void expectClean() {
    EXPECT_EQ(0, jni.liveLocals);
    EXPECT_EQ(0, jni.livePins);
    EXPECT_FALSE(jni.pending);
  }

  FakeJni jni;
  jlong handle = 0;
  kel_jni_FusionObject* obj = nullptr;
};

TEST_F(Fusion, CreateGivesAZeroedObject) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(obj);
  EXPECT_TRUE(std::all_of(p, p + sizeof(*obj), [](unsigned char b) { return b == 0; }));
}

TEST_F(Fusion, InitializeAllocatesTheReportedSizeAndHandsItOver) {
  kel_gcstub::setBufferSize(100000);
  ASSERT_EQ(0, FUSION(initialize)(env(), nullptr, handle));
  ASSERT_EQ((std::vector<std::string>{"getBufferSize", "initialize"}), names());
  kel_gcstub::Call c = kel_gcstub::calls()[1];
  EXPECT_EQ(slot(), c.slot);
  EXPECT_EQ(obj->workBuffer, c.pointer);
  EXPECT_EQ(100000, c.args[0]);
  EXPECT_EQ(100000, obj->workBufferSize);
  EXPECT_EQ(obj->workBuffer, obj->libraryHandle);  // the stand-in keeps its state there
}

TEST_F(Fusion, InitializeWithoutMemoryLeavesTheLibraryAlone) {
  kel_gcstub::setBufferSize(-1);
  EXPECT_EQ(kNoMemory, FUSION(initialize)(env(), nullptr, handle));
  EXPECT_EQ((std::vector<std::string>{"getBufferSize"}), names());
  EXPECT_EQ(nullptr, obj->workBuffer);
  EXPECT_EQ(0, obj->workBufferSize);
}

TEST_F(Fusion, InitializeFailureOfTheLibraryIsPassedThrough) {
  kel_gcstub::failNext("initialize", kOdd);
  EXPECT_EQ(kOdd, FUSION(initialize)(env(), nullptr, handle));
}

// finish frees the buffer whatever finalize says (ASan reports the leak if not).
TEST_F(Fusion, FinishFreesTheBufferEvenWhenTheLibraryFails) {
  for (jint status : {0, kOdd}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(0, init());
    if (status != 0) kel_gcstub::failNext("finalize", status);
    EXPECT_EQ(status, FUSION(finish)(env(), nullptr, handle));
    EXPECT_EQ((std::vector<std::string>{"finalize"}), names());
    EXPECT_EQ(slot(), kel_gcstub::calls()[0].slot);
    EXPECT_EQ(nullptr, obj->workBuffer);
    EXPECT_EQ(0, obj->workBufferSize);
  }
  // Initialising again after finish works.
  EXPECT_EQ(0, init());
}

// A second initialize or a delete without finish would orphan the buffer.
TEST_F(Fusion, ReinitialiseAndDeleteReleaseAHeldBuffer) {
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, FUSION(initialize)(env(), nullptr, handle));
  EXPECT_EQ((std::vector<std::string>{"finalize", "getBufferSize", "initialize"}), names());
  kel_gcstub::clear();
  FUSION(deleteNativeObject)(env(), nullptr, handle);
  EXPECT_EQ((std::vector<std::string>{"finalize"}), names());
  handle = FUSION(createNativeObject)(env(), nullptr);  // for TearDown
  obj = reinterpret_cast<kel_jni_FusionObject*>(static_cast<intptr_t>(handle));
}

// The int methods reach their function with the slot and their arguments, and
// the library's status comes back unchanged.
TEST_F(Fusion, IntMethodsPassThrough) {
  struct Case {
    const char* function;
    std::function<jint(Fusion&)> call;
    int32_t a, b;
  };
  const Case cases[] = {
      {"setMode", [](Fusion& f) { return FUSION(setMode)(f.env(), nullptr, f.handle, 1); }, 1, 0},
      {"setAppState", [](Fusion& f) { return FUSION(setAppState)(f.env(), nullptr, f.handle, 1); },
       1, 0},
      {"setRotation",
       [](Fusion& f) { return FUSION(setRotation)(f.env(), nullptr, f.handle, 270); }, 270, 0},
      {"setSensorReliability",
       [](Fusion& f) { return FUSION(setSensorReliability)(f.env(), nullptr, f.handle, 2, 3); },
       2, 3},
      {"setOffsetMode",
       [](Fusion& f) { return FUSION(setOffsetMode)(f.env(), nullptr, f.handle, 1); }, 1, 0},
      {"calc", [](Fusion& f) { return FUSION(calc)(f.env(), nullptr, f.handle); }, 0, 0},
  };
  ASSERT_EQ(0, init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    kel_gcstub::clear();
    EXPECT_EQ(0, c.call(*this));
    kel_gcstub::failNext(c.function, kOdd);
    EXPECT_EQ(kOdd, c.call(*this));
    ASSERT_EQ(2u, kel_gcstub::calls().size());
    for (const kel_gcstub::Call& call : kel_gcstub::calls()) {
      EXPECT_EQ(c.function, call.function);
      EXPECT_EQ(slot(), call.slot);
      EXPECT_EQ(c.a, call.args[0]);
      EXPECT_EQ(c.b, call.args[1]);
    }
  }
  // The stand-in's own refusal comes back too.
  EXPECT_EQ(kBadArgument, FUSION(setRotation)(env(), nullptr, handle, 45));
}

TEST_F(Fusion, SensorDataIsCopiedIntoTheSlotsInOrder) {
  ASSERT_EQ(0, init());
  // Values that would show a swapped or shifted field.
  std::vector<FakeObject*> samples = {
      jni.sample(1000000001LL, {1.5, -2.25, 3.125}),
      jni.sample(-7, {4.0, 5.0, 6.0, 99.0}),  // elements past the third are ignored
      jni.sample(INT64_MAX, {-0.0, 1e-300, -1e300}),
  };
  EXPECT_EQ(0, setData(samples, 2));
  ASSERT_EQ(1u, kel_gcstub::calls().size());
  kel_gcstub::Call c = kel_gcstub::calls()[0];
  EXPECT_EQ("setSensorData", c.function);
  EXPECT_EQ(slot(), c.slot);
  EXPECT_EQ(&obj->samples[0], c.pointer);
  EXPECT_EQ(3, c.args[0]);
  EXPECT_EQ(2, c.args[1]);
  ASSERT_EQ(3u, c.samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i]->timeStamp, c.samples[i].timeStamp);
    EXPECT_EQ(0, memcmp(&samples[i]->values->doubles[0], &c.samples[i].x, 8));
    EXPECT_EQ(0, memcmp(&samples[i]->values->doubles[1], &c.samples[i].y, 8));
    EXPECT_EQ(0, memcmp(&samples[i]->values->doubles[2], &c.samples[i].z, 8));
  }
  // Every mValues is released without copy-back; references do not pile up.
  ASSERT_EQ(3u, jni.releases.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i]->values, jni.releases[i].array);
    EXPECT_EQ(JNI_ABORT, jni.releases[i].mode);
  }
  EXPECT_LE(jni.peakLocals, 3);
  expectClean();
}

TEST_F(Fusion, SensorDataCountLimits) {
  ASSERT_EQ(0, init());
  EXPECT_EQ(0, setData({}, 0));  // an empty array still reaches the library
  ASSERT_EQ(1u, kel_gcstub::calls().size());
  EXPECT_EQ(0, kel_gcstub::calls()[0].args[0]);

  std::vector<FakeObject*> many;
  for (int i = 0; i < 513; ++i) many.push_back(jni.sample(i, {0.0, 0.0, 0.0}));
  kel_gcstub::clear();
  jni.resetRecord();
  // One past the slots is refused before anything is read or called.
  EXPECT_EQ(kBadArgument, setData(many, 0));
  EXPECT_TRUE(kel_gcstub::calls().empty());
  EXPECT_TRUE(jni.releases.empty());
  EXPECT_EQ(obj->workBuffer, obj->libraryHandle);

  many.pop_back();
  EXPECT_EQ(0, setData(many, 0));
  ASSERT_EQ(1u, kel_gcstub::calls().size());
  EXPECT_EQ(512, kel_gcstub::calls()[0].args[0]);
  EXPECT_EQ(511, kel_gcstub::calls()[0].samples.back().timeStamp);
  EXPECT_EQ(obj->workBuffer, obj->libraryHandle);
  EXPECT_LE(jni.peakLocals, 3);
  expectClean();
}

TEST_F(Fusion, BadSamplesAreRefusedWithoutCallingTheLibrary) {
  FakeObject* noFields = jni.sample(1, {1, 2, 3});
  FakeObject* otherClass = jni.sample(0, nullptr);  // a class without the fields
  otherClass->cls = jni.objects({});
  otherClass->cls->kind = FakeObject::kClass;
  noFields->cls = otherClass->cls;
  struct Case {
    const char* why;
    FakeObject* sample;
  } cases[] = {
      {"null sample", nullptr},
      {"null mValues", jni.sample(1, nullptr)},
      {"two values", jni.sample(1, {1.0, 2.0})},
      {"empty values", jni.sample(1, std::vector<jdouble>{})},
      {"class without the fields", noFields},
  };
  ASSERT_EQ(0, init());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_gcstub::clear();
    jni.resetRecord();
    EXPECT_EQ(kBadArgument,
              FUSION(setOffset)(env(), nullptr, handle, FakeJni::ref(c.sample), 0));
    // The bad one last, after good ones.
    EXPECT_EQ(kBadArgument, setData({jni.sample(5, {1, 2, 3}), c.sample}, 0));
    EXPECT_TRUE(kel_gcstub::calls().empty());
    expectClean();
  }
  EXPECT_EQ(kBadArgument, FUSION(setSensorData)(env(), nullptr, handle, nullptr, 0));
  EXPECT_TRUE(kel_gcstub::calls().empty());
}

TEST_F(Fusion, OffsetIsReadIntoARecordOfItsOwn) {
  ASSERT_EQ(0, init());
  FakeObject* s = jni.sample(42, {0.25, -0.5, 0.75});
  EXPECT_EQ(0, FUSION(setOffset)(env(), nullptr, handle, FakeJni::ref(s), 0));
  ASSERT_EQ(1u, kel_gcstub::calls().size());
  kel_gcstub::Call c = kel_gcstub::calls()[0];
  EXPECT_EQ("setOffset", c.function);
  EXPECT_EQ(slot(), c.slot);
  EXPECT_EQ(0, c.args[0]);
  const char* p = static_cast<const char*>(c.pointer);
  const char* base = reinterpret_cast<const char*>(obj);
  EXPECT_TRUE(p < base || p >= base + sizeof(*obj));  // not one of the sample slots
  ASSERT_EQ(1u, c.samples.size());
  EXPECT_EQ(42, c.samples[0].timeStamp);
  EXPECT_EQ(0.25, c.samples[0].x);
  EXPECT_EQ(-0.5, c.samples[0].y);
  EXPECT_EQ(0.75, c.samples[0].z);
  ASSERT_EQ(1u, jni.releases.size());
  EXPECT_EQ(JNI_ABORT, jni.releases[0].mode);
  expectClean();
}

// The outputs are copied in the library's order and released with copy-back,
// also when the library reports a failure.
TEST_F(Fusion, OutputsAreCopiedInOrderWhateverTheStatus) {
  ASSERT_EQ(0, init());
  const double values[9] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5};
  for (jint status : {0, kOdd}) {
    SCOPED_TRACE(status);
    FakeObject* m = jni.doubles(std::vector<jdouble>(10, NAN));
    kel_gcstub::failNext("outputRotationMatrix3x3", status, values);
    jni.resetRecord();
    EXPECT_EQ(status, FUSION(outputRotationMatrix3x3)(env(), nullptr, handle, 1,
                                                      FakeJni::ref<jdoubleArray>(m)));
    EXPECT_EQ(std::vector<jdouble>(values, values + 9),
              std::vector<jdouble>(m->doubles.begin(), m->doubles.begin() + 9));
    EXPECT_TRUE(isnan(m->doubles[9]));
    ASSERT_EQ(1u, jni.releases.size());
    EXPECT_EQ(0, jni.releases[0].mode);

    FakeObject* a = jni.doubles(std::vector<jdouble>(3, NAN));
    kel_gcstub::failNext("outputRotationAngle", status, values);
    EXPECT_EQ(status,
              FUSION(outputRotationAngle)(env(), nullptr, handle, FakeJni::ref<jdoubleArray>(a)));
    EXPECT_EQ((std::vector<jdouble>{1.5, 2.5, 3.5}), a->doubles);
    expectClean();
  }
  std::vector<kel_gcstub::Call> calls = kel_gcstub::calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(slot(), calls[0].slot);
  EXPECT_EQ(1, calls[0].args[0]);  // the mode
  EXPECT_EQ(slot(), calls[1].slot);
}

TEST_F(Fusion, ShortOrMissingOutputArraysAreRefused) {
  ASSERT_EQ(0, init());
  FakeObject* eight = jni.doubles(std::vector<jdouble>(8, 0.0));
  FakeObject* two = jni.doubles(std::vector<jdouble>(2, 0.0));
  EXPECT_EQ(kBadArgument, FUSION(outputRotationMatrix3x3)(env(), nullptr, handle, 0,
                                                          FakeJni::ref<jdoubleArray>(eight)));
  EXPECT_EQ(kBadArgument, FUSION(outputRotationMatrix3x3)(env(), nullptr, handle, 0, nullptr));
  EXPECT_EQ(kBadArgument, FUSION(outputRotationAngle)(env(), nullptr, handle,
                                                      FakeJni::ref<jdoubleArray>(two)));
  EXPECT_EQ(kBadArgument, FUSION(outputRotationAngle)(env(), nullptr, handle, nullptr));
  EXPECT_TRUE(kel_gcstub::calls().empty());
  EXPECT_EQ(std::vector<jdouble>(8, 0.0), eight->doubles);
  expectClean();
}

TEST_F(Fusion, HandleZero) {
  FakeObject* out = jni.doubles(std::vector<jdouble>(9, 0.0));
  FUSION(deleteNativeObject)(env(), nullptr, 0);  // does nothing
  EXPECT_EQ(kBadArgument, FUSION(initialize)(env(), nullptr, 0));
  EXPECT_EQ(kBadArgument, FUSION(finish)(env(), nullptr, 0));
  EXPECT_EQ(kBadArgument, FUSION(setMode)(env(), nullptr, 0, 0));
  EXPECT_EQ(kBadArgument, FUSION(calc)(env(), nullptr, 0));
  EXPECT_EQ(kBadArgument, FUSION(setSensorData)(env(), nullptr, 0,
                                                FakeJni::ref<jobjectArray>(jni.objects({})), 0));
  EXPECT_EQ(kBadArgument,
            FUSION(outputRotationMatrix3x3)(env(), nullptr, 0, 0, FakeJni::ref<jdoubleArray>(out)));
  EXPECT_TRUE(kel_gcstub::calls().empty());
}

TEST_F(Fusion, VersionIsTheLibrarysText) {
  jstring s = FUSION(nativeGetVersion)(env(), nullptr);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kelvra_GyroCombiner_getVersion(), reinterpret_cast<FakeObject*>(s)->text);
}

// Integrating a constant body rate w for time T is exp([w]x T): the rotation by
// |w| T about w / |w|, written out here with libm (Rodrigues' formula).
void expectRotation(const double w[3], double t, const std::vector<jdouble>& m) {
  double n = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  double x = w[0] / n, y = w[1] / n, z = w[2] / n, th = n * t;
  double c = cos(th), s = sin(th), v = 1 - c;
  const double r[9] = {c + x * x * v,     x * y * v - z * s, x * z * v + y * s,
                       y * x * v + z * s, c + y * y * v,     y * z * v - x * s,
                       z * x * v - y * s, z * y * v + x * s, c + z * z * v};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], m[static_cast<size_t>(i)], 1e-12) << i;
}

TEST_F(Fusion, ConstantRateGivesTheExpectedAttitude) {
  ASSERT_EQ(0, init());
  // 201 samples 5 ms apart: one second at (0.3, -0.2, 0.6) rad/s, in two batches.
  const double w[3] = {0.3, -0.2, 0.6};
  const int64_t t0 = 123456789000LL;
  std::vector<FakeObject*> first, second;
  for (int i = 0; i <= 200; ++i) {
    (i < 120 ? first : second).push_back(jni.sample(t0 + i * 5000000LL, {w[0], w[1], w[2]}));
  }
  ASSERT_EQ(0, setData(first, 0));
  ASSERT_EQ(0, FUSION(calc)(env(), nullptr, handle));
  ASSERT_EQ(0, setData(second, 0));
  ASSERT_EQ(0, FUSION(calc)(env(), nullptr, handle));
  FakeObject* m = jni.doubles(std::vector<jdouble>(9, 0.0));
  ASSERT_EQ(0, FUSION(outputRotationMatrix3x3)(env(), nullptr, handle, 0,
                                               FakeJni::ref<jdoubleArray>(m)));
  expectRotation(w, 1.0, m->doubles);

  // About z alone the angles are (yaw, 0, 0) with yaw = rate * time; an offset
  // equal to the rate, once subtracted, stops the turn.
  ASSERT_EQ(0, init());  // a fresh attitude
  const double wz[3] = {0.0, 0.0, 0.5};
  std::vector<FakeObject*> turn;
  for (int i = 0; i <= 100; ++i) turn.push_back(jni.sample(i * 10000000LL, {0.0, 0.0, 0.5}));
  ASSERT_EQ(0, setData(turn, 0));
  ASSERT_EQ(0, FUSION(calc)(env(), nullptr, handle));
  FakeObject* a = jni.doubles(std::vector<jdouble>(3, 9.0));
  ASSERT_EQ(0, FUSION(outputRotationAngle)(env(), nullptr, handle, FakeJni::ref<jdoubleArray>(a)));
  EXPECT_NEAR(0.5, a->doubles[0], 1e-12);
  EXPECT_NEAR(0.0, a->doubles[1], 1e-12);
  EXPECT_NEAR(0.0, a->doubles[2], 1e-12);
  ASSERT_EQ(0, FUSION(setOffset)(env(), nullptr, handle, FakeJni::ref(jni.sample(0, {0, 0, 0.5})), 0));
  ASSERT_EQ(0, FUSION(setOffsetMode)(env(), nullptr, handle, 1));
  std::vector<FakeObject*> held;
  for (int i = 101; i <= 150; ++i) held.push_back(jni.sample(i * 10000000LL, {0.0, 0.0, 0.5}));
  ASSERT_EQ(0, setData(held, 0));
  ASSERT_EQ(0, FUSION(calc)(env(), nullptr, handle));
  ASSERT_EQ(0, FUSION(outputRotationMatrix3x3)(env(), nullptr, handle, 0,
                                               FakeJni::ref<jdoubleArray>(m)));
  expectRotation(wz, 1.0, m->doubles);
}

}  // namespace

// The COM core: QueryInterface across an interface chain, the counting rule
// of TInterfacedObject, TComPtr's reference handling and the class registry.
#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "platform/com/com.h"

namespace {

struct IAnimal : IUnknown {
  static constexpr GUID IID = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  using Base = IUnknown;
  virtual int Legs() = 0;
};
struct IDog : IAnimal {
  static constexpr GUID IID = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  using Base = IAnimal;
  virtual int Barks() = 0;
};
struct IOther : IUnknown {
  static constexpr GUID IID = {0x33333333, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  using Base = IUnknown;
  virtual int Other() = 0;
};

// The IDog and IOther chains each end in IUnknown, so one object can be reached through two
// different IUnknown bases.
class TDog : public TInterfacedObject<IDog, IOther> {
 public:
  // The counter is optional. It belongs to the test, so it can still be read after the object is
  // gone.
  explicit TDog(int* destroyed = nullptr) : FDestroyed(destroyed) {}
  ~TDog() override {
    if (FDestroyed) ++*FDestroyed;
  }
  int Legs() override { return 4; }
  int Barks() override { return 1; }
  int Other() override { return 7; }

 private:
  int* FDestroyed;
};

TEST(InterfacedObject, CountStartsAtZeroAndLastReleaseDestroys) {
  int destroyed = 0;
  // A new object starts at zero, so the test must take a reference before its first Release.
  auto* dog = new TDog(&destroyed);
  EXPECT_EQ(dog->RefCount(), 0u);
  EXPECT_EQ(dog->AddRef(), 1u);
  EXPECT_EQ(dog->AddRef(), 2u);
  EXPECT_EQ(dog->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(dog->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(InterfacedObject, QueryInterfaceWalksBasesAndKeepsOneIdentity) {
  TComPtr<IDog> dog(new TDog());
  // TDog lists IDog and IOther but not IAnimal, so this succeeds only if the lookup also follows
  // the Base of IDog.
  TComPtr<IAnimal> animal = dog.As<IAnimal>();
  TComPtr<IOther> other = dog.As<IOther>();
  ASSERT_TRUE(animal && other);
  EXPECT_EQ(animal->Legs(), 4);
  EXPECT_EQ(other->Other(), 7);
  // COM identity: asking for IUnknown must give the same pointer whichever interface the question
  // starts from.
  EXPECT_EQ(dog.As<IUnknown>().Get(), other.As<IUnknown>().Get());

  // Starting from a non-null value proves that the failed query itself clears the result.
  void* p = reinterpret_cast<void*>(1);
  // The two IIDs differ, so the conditional picks the GUID starting 0x55555555, which TDog does
  // not implement.
  EXPECT_EQ(dog->QueryInterface(IOther::IID == IDog::IID ? IDog::IID : GUID{0x55555555, 0, 0, {0}}, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(dog->QueryInterface(IDog::IID, nullptr), E_POINTER);
}

TEST(ComPtr, CopyMoveAdoptAndDetachBalanceTheCount) {
  int destroyed = 0;
  auto* raw = new TDog(&destroyed);
  {
    TComPtr<IDog> a(raw);
    EXPECT_EQ(raw->RefCount(), 1u);
    TComPtr<IDog> b = a;
    EXPECT_EQ(raw->RefCount(), 2u);
    // A move hands the reference over: b is left empty and the count stays at 2.
    TComPtr<IDog> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->RefCount(), 2u);
    // Detach empties c without a Release, and Adopt takes that same reference without an AddRef.
    // An AddRef there would leave the count at 1 after the scope, and the object would never be
    // destroyed.
    IDog* detached = c.Detach();
    EXPECT_EQ(raw->RefCount(), 2u);
    auto adopted = TComPtr<IDog>::Adopt(detached);
    EXPECT_EQ(raw->RefCount(), 2u);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ClassRegistry, CreatesRegisteredClassesOnly) {
  constexpr GUID clsid = {0x44444444, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9}};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDog::IID, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);

  CoRegisterClass(clsid, MakeClassFactory<TDog>());
  TComPtr<IAnimal> animal;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IAnimal::IID, animal.PutVoid()), S_OK);
  EXPECT_EQ(animal->Legs(), 4);
  TComPtr<IDog> outer(static_cast<IDog*>(nullptr));
  // A non-null second argument asks for aggregation, which the factory must refuse.
  EXPECT_EQ(CoCreateInstance(clsid, animal.Get(), CLSCTX_INPROC_SERVER, IDog::IID, outer.PutVoid()),
            CLASS_E_NOAGGREGATION);
  // Removing the class keeps this registration from reaching later tests.
  EXPECT_TRUE(CoUnregisterClass(clsid));
  // Called straight, as the filter registry's users may: no object for a
  // null result pointer.
  EXPECT_EQ(MakeClassFactory<TDog>()(nullptr, IAnimal::IID, nullptr), E_POINTER);
}

TEST(ClassRegistry, CoInitializeCountsPerThread) {
  // S_FALSE still counts as a successful call, so two calls need two CoUninitialize before S_OK
  // can come back.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace

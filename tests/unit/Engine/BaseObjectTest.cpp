/*
 * Tests object lifetime through CBaseObject: counted Strong handles, Weak handles that are cleared
 * or unregister themselves, destruction held back while a script wrapper stays alive, single-use
 * user-data slots, and objects placed in a Pool. The helper types bump a caller's counter from
 * their destructors so each test can see exactly when destruction happens. The Pool tests check
 * run allocation, refusal of foreign pointers and reuse of freed slots; the paged pool test checks
 * aligned bump allocation and reset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Engine/VantorBase.h"
#include "Engine/VantorPool.h"
#include "Engine/VantorReference.h"

using namespace Vantor3D;

namespace
{

struct CCounted : public CBaseObject
{
	// Stores the caller's counter, which the destructor increments.
	explicit CCounted(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
	~CCounted() override { ++*m_pDestroyed; }
	int* m_pDestroyed;
};

// Stands in for a JavaScript wrapper that is still reachable.
struct CLiveWrapper : public IUserData
{
	// Returning true stands for a wrapper that is still reachable; in the deferral test, releasing
	// the last reference then leaves the object alive with a count of 0.
	bool Destruct() override { return m_bAlive; }
	bool m_bAlive = true;
};

struct CRecordingUserData : public IUserData
{
	explicit CRecordingUserData(int* pDeleted) : m_pDeleted(pDeleted) {}
	~CRecordingUserData() override { ++*m_pDeleted; }
	int* m_pDeleted;
};

} // namespace

TEST(BaseObject, ReleasingTheLastStrongHandleClearsEveryWeakHandle)
{
	int iDestroyed = 0;
	auto strong = Strong<CCounted>::Adopt(new CCounted(&iDestroyed));
	// Weak handles register with the object without raising the strong count of 1.
	Weak<CCounted> weak1 = strong.GetPointer();
	Weak<CCounted> weak2 = strong.GetPointer();
	EXPECT_EQ(strong->GetRefCount(), 1);
	EXPECT_EQ(strong->GetWeakReferenceCount(), 2u);
	// Dropping the only strong handle destroys the object and nulls both weak handles.
	strong = nullptr;
	EXPECT_EQ(iDestroyed, 1);
	EXPECT_TRUE(weak1.IsNull());
	EXPECT_TRUE(weak2.IsNull());
}

TEST(BaseObject, AWeakHandleDestroyedFirstUnregistersItself)
{
	int iDestroyed = 0;
	auto strong = Strong<CCounted>::Adopt(new CCounted(&iDestroyed));
	{
		Weak<CCounted> weak = strong.GetPointer();
		Weak<CCounted> copy = weak;
		// Clearing the copy unregisters it, leaving one weak handle; leaving the scope removes the
		// last.
		copy = nullptr;
		EXPECT_EQ(strong->GetWeakReferenceCount(), 1u);
	}
	EXPECT_EQ(strong->GetWeakReferenceCount(), 0u);
	strong = nullptr;
	EXPECT_EQ(iDestroyed, 1);
}

TEST(BaseObject, StrongHandlesCountReferences)
{
	int iDestroyed = 0;
	auto first = Strong<CCounted>::Adopt(new CCounted(&iDestroyed));
	Strong<CCounted> second = first;
	// All three handles share one count; the later move transfers a reference without changing it.
	Strong<CBaseObject> base = first.StaticCast<CBaseObject>();
	EXPECT_EQ(first->GetRefCount(), 3);
	Strong<CCounted> moved = std::move(second);
	EXPECT_TRUE(second.IsNull());
	EXPECT_EQ(first->GetRefCount(), 3);
	first = nullptr;
	moved = nullptr;
	EXPECT_EQ(iDestroyed, 0);
	base = nullptr;
	EXPECT_EQ(iDestroyed, 1);
}

TEST(BaseObject, ALiveJavaScriptWrapperDefersDestruction)
{
	int iDestroyed = 0;
	auto* pObject = new CCounted(&iDestroyed);
	auto* pWrapper = new CLiveWrapper;
	pObject->AddJSScriptReference(pWrapper);
	EXPECT_EQ(pObject->Release(), 0);
	EXPECT_EQ(iDestroyed, 0);
	EXPECT_EQ(pObject->GetRefCount(), 0);

	// The finaliser of the wrapper detaches itself, then destroys the object.
	pObject->ClearJSScriptReference();
	delete pWrapper;
	pObject->Obliterate();
	EXPECT_EQ(iDestroyed, 1);
}

TEST(BaseObject, ReleaseDuringDestructionDestroysNothingTwice)
{
	struct CReentrant : public CBaseObject
	{
		~CReentrant() override
		{
			// A script wrapper released during destruction calls back into the dying object.
			AddRef();
			// Re-entering AddRef and Release inside the destructor must not start a second
			// destruction.
			m_iSecondRelease = Release();
		}
		int m_iSecondRelease = -1;
	};
	auto* pObject = new CReentrant;
	pObject->Release(); // ASan reports a double free if the guard fails
	SUCCEED();
}

TEST(BaseObject, SlotsAreSetOnceAndDeletedWithTheObject)
{
	int iDestroyed = 0;
	int iDeleted = 0;
	uint32_t uAssertsBefore = VGetAssertFailureCount();
	bool bAsserts = g_bAsserts;
	// Asserts are off, so the refused second AddUserData only increments the failure counter,
	// which is checked at 859.
	g_bAsserts = false;
	{
		auto strong = Strong<CCounted>::Adopt(new CCounted(&iDestroyed));
		auto* pFirst = new CRecordingUserData(&iDeleted);
		strong->AddUserData(pFirst);
		auto* pSecond = new CRecordingUserData(&iDeleted);
		strong->AddUserData(pSecond);
		EXPECT_EQ(strong->GetUser(), pFirst);
		EXPECT_EQ(VGetAssertFailureCount(), uAssertsBefore + 1);
		// The slot was already taken, so the object never owned pSecond and the test deletes it;
		// the other three are deleted with the object, for 4 in total.
		delete pSecond;
		strong->AddScriptReference(new CRecordingUserData(&iDeleted));
		strong->AddSqScriptReference(new CRecordingUserData(&iDeleted));
	}
	g_bAsserts = bAsserts;
	EXPECT_EQ(iDestroyed, 1);
	EXPECT_EQ(iDeleted, 4);
}

TEST(BaseObject, ObliterateHonoursItsPool)
{
	Pool pool;
	ASSERT_TRUE(pool.Initialise(sizeof(CCounted), 4));
	int iDestroyed = 0;
	auto* pObject = new (&pool) CCounted(&iDestroyed);
	// SetPool makes the final Release return the memory to the pool, so the used count drops back
	// to 0.
	pObject->SetPool(&pool);
	EXPECT_EQ(pool.GetUsedCount(), 1u);
	EXPECT_TRUE(pool.Exists(pObject));
	pObject->Release();
	EXPECT_EQ(iDestroyed, 1);
	EXPECT_EQ(pool.GetUsedCount(), 0u);
}

TEST(Pool, AllocatesRunsAndRefusesForeignPointers)
{
	Pool pool;
	ASSERT_TRUE(pool.Initialise(16, 4));
	void* pA = pool.New(16);
	// Slots are 16 bytes, so 40 bytes take ceil(40/16) = 3 adjacent slots, and 1 + 3 fills all 4.
	void* pB = pool.New(40); // three slots
	ASSERT_NE(pA, nullptr);
	ASSERT_NE(pB, nullptr);
	EXPECT_TRUE(pool.IsFull());
	EXPECT_EQ(pool.New(1), nullptr);
	EXPECT_EQ(pool.IndexOf(pB), 1u);

	bool bAsserts = g_bAsserts;
	g_bAsserts = false;
	int iForeign = 0;
	// A pointer from outside the pool and one that is not a slot start are both refused, leaving 4
	// slots in use.
	pool.Delete(&iForeign);
	pool.Delete(static_cast<uint8_t*>(pB) + 1);
	g_bAsserts = bAsserts;
	EXPECT_EQ(pool.GetUsedCount(), 4u);

	pool.Delete(pB);
	EXPECT_EQ(pool.GetUsedCount(), 1u);
	EXPECT_FALSE(pool.IsUsedAt(2));
	// Freeing the 3-slot run lets a 48-byte request reuse exactly that run.
	EXPECT_EQ(pool.New(48), pB);
	EXPECT_FALSE(pool.Grow()); // slots in use
}

TEST(PagedMemoryPool, BumpsAlignedAndResets)
{
	PagedMemoryPool page;
	ASSERT_TRUE(page.Initialise(64));
	void* pA = page.Alloc(3);
	void* pB = page.Alloc(16);
	ASSERT_NE(pB, nullptr);
	// Allocations are 16-aligned: 3 bytes are padded to 16, and after 32 bytes used, 64 more do
	// not fit.
	EXPECT_EQ(static_cast<uint8_t*>(pB) - static_cast<uint8_t*>(pA), 16);
	EXPECT_EQ(page.Alloc(64), nullptr);
	page.Reset();
	EXPECT_EQ(page.GetFreeMemory(), 64u);
}

TEST(BaseObject, ManyWeakHandlesAreAllClearedAndEachUnregistersOnce)
{
	int iDestroyed = 0;
	auto strong = Strong<CCounted>::Adopt(new CCounted(&iDestroyed));
	std::vector<std::unique_ptr<Weak<CCounted>>> handles;
	for (int i = 0; i < 5; ++i)
		handles.push_back(std::make_unique<Weak<CCounted>>(strong.GetPointer()));
	EXPECT_EQ(strong->GetWeakReferenceCount(), 5u);
	handles[1].reset();
	handles[3].reset();
	EXPECT_EQ(strong->GetWeakReferenceCount(), 3u);
	// Registering the same slot twice changes nothing.
	*handles[0] = strong.GetPointer();
	EXPECT_EQ(strong->GetWeakReferenceCount(), 3u);
	strong = nullptr;
	EXPECT_EQ(iDestroyed, 1);
	for (const auto& handle : handles)
	{
		// Handles reset earlier are empty unique_ptrs and are skipped.
		if (handle)
		{
			EXPECT_TRUE(handle->IsNull());
		}
	}
}

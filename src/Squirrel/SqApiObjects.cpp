// Embedding interface: classes, instances, userdata and threads.
#include "Squirrel/SqApi.h"

#include "SqApiSupport.h"

namespace Squirrel
{

// ---- classes and instances --------------------------------------------------------------------

bool NewClass(CSqVM* pVM, bool hasBase)
{
	CSqClass* pBase = nullptr;
	SqValue base;
	if (hasBase)
	{
		base = ValueAt(pVM, -1);
		// A base that is not a class sets the last error and leaves it on the stack. A valid base
		// is popped, and the local copy keeps it alive until the class is built.
		if (base.m_Type != eType::Class)
		{
			pVM->m_LastError = pVM->m_pShared->String("invalid base type");
			return false;
		}
		pVM->Pop(1);
		pBase = base.As<CSqClass>();
	}
	return Guard(pVM, [&] { pVM->Push(SqValue(new CSqClass(pVM->m_pShared, pBase))); });
}

bool SetTypeTag(CSqVM* pVM, SqInteger index, void* pTypeTag)
{
	SqValue v = ValueAt(pVM, index);
	// Tags can be set only on classes and userdata. GetTypeTag below also accepts instances and
	// reads their class's tag.
	if (v.m_Type == eType::Class)
		v.As<CSqClass>()->m_pTypeTag = pTypeTag;
	else if (v.m_Type == eType::UserData)
		v.As<CSqUserData>()->m_pTypeTag = pTypeTag;
	else
		return false;
	return true;
}

bool GetTypeTag(CSqVM* pVM, SqInteger index, void*& pTypeTag)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type == eType::Class)
		pTypeTag = v.As<CSqClass>()->m_pTypeTag;
	else if (v.m_Type == eType::Instance)
		pTypeTag = v.As<CSqInstance>()->Class()->m_pTypeTag;
	else if (v.m_Type == eType::UserData)
		pTypeTag = v.As<CSqUserData>()->m_pTypeTag;
	else
		return false;
	return true;
}

bool CreateInstance(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::Class)
		return false;
	return Guard(pVM, [&] { pVM->Push(pVM->CreateInstance(v.As<CSqClass>())); });
}

bool SetInstanceUserPointer(CSqVM* pVM, SqInteger index, void* pPointer)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::Instance)
		return false;
	v.As<CSqInstance>()->m_pUserPointer = pPointer;
	return true;
}

bool GetInstanceUserPointer(CSqVM* pVM, SqInteger index, void*& pPointer, void* pTypeTag)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::Instance)
		return false;
	CSqInstance* pInstance = v.As<CSqInstance>();
	if (pTypeTag)
	{
		bool found = false;
		// The chain is walked from the instance's class through each m_Base, so a tag set on any
		// ancestor class matches. A null tag skips the check.
		for (CSqClass* p = pInstance->Class(); p && !found; p = p->m_Base.IsNull() ? nullptr : p->m_Base.As<CSqClass>())
			found = p->m_pTypeTag == pTypeTag;
		if (!found)
			return false;
	}
	pPointer = pInstance->m_pUserPointer;
	return true;
}

SqNativeFunction GetNativeFunction(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	return v.m_Type == eType::NativeClosure ? v.As<CSqNativeClosure>()->m_Function : nullptr;
}

bool PushFreeVariable(CSqVM* pVM, SqInteger index, SqInteger n)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::NativeClosure || n < 0)
		return false;
	const std::vector<SqValue>& outers = v.As<CSqNativeClosure>()->m_Outers;
	// Negative and out-of-range indexes return false without pushing.
	return static_cast<size_t>(n) < outers.size() && SafePush(pVM, outers[static_cast<size_t>(n)]);
}

SqInstanceHandle GetInstanceHandle(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	// Any non-instance value gives a null handle.
	return v.m_Type == eType::Instance ? static_cast<SqInstanceHandle>(v.As<CSqInstance>()) : nullptr;
}

bool PushInstanceHandle(CSqVM* pVM, SqInstanceHandle handle)
{
	return handle && SafePush(pVM, SqValue(static_cast<CSqInstance*>(handle)));
}

void DetachInstanceHandle(SqInstanceHandle handle)
{
	if (!handle)
		return;
	auto* pInstance = static_cast<CSqInstance*>(handle);
	// Clearing both fields unlinks the host object: a later release of the instance runs no hook
	// and exposes no user pointer.
	pInstance->m_pUserPointer = nullptr;
	pInstance->m_ReleaseHook = nullptr;
}

bool SetReleaseHook(CSqVM* pVM, SqInteger index, SqReleaseHook hook)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type == eType::Instance)
		v.As<CSqInstance>()->m_ReleaseHook = hook;
	else if (v.m_Type == eType::UserData)
		v.As<CSqUserData>()->m_ReleaseHook = hook;
	else
		return false;
	return true;
}

bool SetAttributes(CSqVM* pVM, SqInteger index)
{
	SqValue cls = ValueAt(pVM, index), key = ValueAt(pVM, -2), attrs = ValueAt(pVM, -1);
	if (cls.m_Type != eType::Class)
		return false;
	// Key and attributes are popped only for a class, and any previous attributes are dropped.
	pVM->Pop(2);
	SqValue old;
	return cls.As<CSqClass>()->SetAttributes(key, attrs, old);
}

bool GetClass(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::Instance)
		return false;
	return SafePush(pVM, v.As<CSqInstance>()->m_Class);
}

// ---- userdata -------------------------------------------------------------------------------

void* NewUserData(CSqVM* pVM, SqInteger size)
{
	void* pMemory = nullptr;
	Guard(pVM, [&] {
		// Sizes above CSqString::MAX_LENGTH throw and are caught by Guard, and a negative size
		// gives 0 bytes. On failure the result is null and nothing is pushed.
		if (size > static_cast<SqInteger>(CSqString::MAX_LENGTH))
			throw std::bad_alloc();
		CSqUserData* pData = new CSqUserData(pVM->m_pShared, static_cast<size_t>(size < 0 ? 0 : size));
		pVM->Push(SqValue(pData));
		pMemory = pData->m_Data.data();
	});
	return pMemory;
}

bool GetUserData(CSqVM* pVM, SqInteger index, void*& pData, void*& pTypeTag)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::UserData)
		return false;
	pData = v.As<CSqUserData>()->m_Data.data();
	pTypeTag = v.As<CSqUserData>()->m_pTypeTag;
	return true;
}

bool SetUserDataDelegate(CSqVM* pVM, SqInteger index)
{
	return SetDelegate(pVM, index);
}

// ---- threads --------------------------------------------------------------------------------

CSqVM* NewThread(CSqVM* pVM, SqInteger initialStackSize)
{
	CSqVM* pThread = nullptr;
	if (!Guard(pVM, [&] { pThread = new CSqVM(pVM->m_pShared, initialStackSize); }))
		return nullptr;
	// The thread shares the parent's shared state and starts with its root table, error handler
	// and foreign pointer. It is pushed onto the parent's stack, and a failed push returns null.
	pThread->m_RootTable = pVM->m_RootTable;
	pThread->m_ErrorHandler = pVM->m_ErrorHandler;
	pThread->m_pForeignPointer = pVM->m_pForeignPointer;
	if (!SafePush(pVM, SqValue(pThread)))
		return nullptr;
	return pThread;
}

eSqVMState GetVMState(CSqVM* pVM)
{
	return pVM->m_State;
}

SqResult Suspend(CSqVM* pVM, bool hasValue)
{
	// The suspend value is read but not popped. The request takes effect through the flag once
	// control returns to the VM.
	pVM->m_SuspendValue = hasValue ? ValueAt(pVM, -1) : SqValue();
	pVM->m_bSuspendRequested = true;
	return 0;
}

bool WakeUp(CSqVM* pVM, bool resumedValue, bool returnValue, bool reportError)
{
	(void)reportError;
	// Only a suspended thread can be woken. The resumed value, or null when there is none, is
	// popped and stored in the slot the suspend targeted before the thread runs again.
	if (pVM->m_State != SQ_VMSTATE_SUSPENDED)
	{
		pVM->m_LastError = pVM->m_pShared->String("cannot wakeup a thread that is not suspended");
		return false;
	}
	SqValue value;
	if (resumedValue)
	{
		value = ValueAt(pVM, -1);
		pVM->Pop(1);
	}
	if (pVM->m_iSuspendTarget >= 0)
		pVM->m_Stack[pVM->m_iSuspendTarget] = value;
	SqValue result;
	bool ok = Guard(pVM, [&] { result = RunThread(pVM, pVM, 0); });
	if (ok && returnValue)
		ok = SafePush(pVM, result);
	return ok;
}

} // namespace Squirrel

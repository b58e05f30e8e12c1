/*
 * Helpers shared by the standard libraries for registering native tables and for moving values
 * between the stack and the root or registry tables. RegisterStandardLibraries runs each library's
 * registration in a fixed order and restores the stack afterwards.
 */
#include "StdLibrary.h"

namespace Squirrel
{

namespace
{

// Turns a negative index into an absolute one so later pushes do not shift it; with top 3, -1
// becomes 3.
SqInteger Absolute(CSqVM* pVM, SqInteger index)
{
	return index < 0 ? GetTop(pVM) + index + 1 : index;
}

}

bool RegisterStdFunctions(CSqVM* pVM, SqInteger index, const tStdFunction* pFunctions)
{
	index = Absolute(pVM, index);
	for (const tStdFunction* pFunction = pFunctions; pFunction->m_szName; ++pFunction)
	{
		PushString(pVM, pFunction->m_szName);
		NewClosure(pVM, pFunction->m_pFunction, 0);
		SetNativeClosureName(pVM, -1, pFunction->m_szName);
		if (pFunction->m_iParamCount != 0 || pFunction->m_szTypeMask)
			SetParamsCheck(pVM, -1, pFunction->m_iParamCount, pFunction->m_szTypeMask);
		if (!NewSlot(pVM, index, false))
			return false;
	}
	return true;
}

bool SetRootSlot(CSqVM* pVM, const char* szName)
{
	PushRootTable(pVM);
	PushString(pVM, szName);
	// Copies the value above the root table and name; after NewSlot, Pop(2) removes the root table
	// and the original value.
	Push(pVM, -3);
	bool bResult = NewSlot(pVM, -3, false);
	Pop(pVM, 2);
	return bResult;
}

bool SetRegistrySlot(CSqVM* pVM, const char* szName)
{
	PushRegistryTable(pVM);
	PushString(pVM, szName);
	Push(pVM, -3);
	bool bResult = NewSlot(pVM, -3, false);
	Pop(pVM, 2);
	return bResult;
}

void PushRegistrySlot(CSqVM* pVM, const char* szName)
{
	PushRegistryTable(pVM);
	PushString(pVM, szName);
	if (RawGet(pVM, -2))
		Remove(pVM, -2);
	else
	{
		Pop(pVM, 1);
		PushNull(pVM);
	}
}

SqInteger OptionalInteger(CSqVM* pVM, SqInteger index, SqInteger fallback)
{
	SqInteger value = fallback;
	if (GetTop(pVM) >= index)
		GetInteger(pVM, index, value);
	return value;
}

bool OptionalBool(CSqVM* pVM, SqInteger index, bool fallback)
{
	bool bValue = fallback;
	if (GetTop(pVM) >= index)
		GetBool(pVM, index, bValue);
	return bValue;
}

bool RegisterStandardLibraries(CSqVM* pVM)
{
	SqInteger top = GetTop(pVM);
	// Stream comes before io because the io library derives its file class from the registered
	// stream class.
	bool bResult = RegisterStreamLibrary(pVM) && RegisterBlobLibrary(pVM) && RegisterIOLibrary(pVM)
		&& RegisterMathLibrary(pVM) && RegisterSystemLibrary(pVM) && RegisterStringLibrary(pVM);
	SetTop(pVM, top);
	return bResult;
}

}

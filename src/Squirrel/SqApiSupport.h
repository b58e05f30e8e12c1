// Helpers of the embedding interface's implementation: guarded execution and
// stack access by API index.
#pragma once

#include <new>

#include "SqNative.h"

namespace Squirrel
{

// Runs `body`; the library's errors and exhausted memory become a false result, with
// whatever the body pushed popped again.
template<class F>
inline bool Guard(CSqVM* pVM, F&& body)
{
	int64_t top = pVM->m_iTop;
	try
	{
		body();
		return true;
	}
	catch (CSqException&)
	{
	}
	catch (std::bad_alloc&)
	{
		pVM->m_LastError = pVM->m_pShared->m_OutOfMemory;
	}
	if (pVM->m_iTop > top)
	{
		for (int64_t i = top; i < pVM->m_iTop; ++i)
			pVM->m_Stack[i].Reset();
		pVM->m_iTop = top;
	}
	return false;
}

// A push that fails (the stack at its limit, no memory) leaves the stack as it was.
inline bool SafePush(CSqVM* pVM, const SqValue& value)
{
	return Guard(pVM, [&] { pVM->Push(value); });
}

inline SqValue* Slot(CSqVM* pVM, SqInteger index)
{
	int64_t abs = pVM->AbsIndex(index);
	return abs < 0 ? nullptr : &pVM->m_Stack[abs];
}

inline SqValue ValueAt(CSqVM* pVM, SqInteger index)
{
	SqValue* p = Slot(pVM, index);
	return p ? *p : SqValue();
}

} // namespace Squirrel

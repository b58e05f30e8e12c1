// Helpers for the library's own natives: arguments by index (0 = `this`), results.
#pragma once

#include "SqVM.h"

namespace Squirrel
{

inline int64_t ArgCount(CSqVM* pVM)
{
	return pVM->m_iTop - pVM->m_iApiBase;
}

inline SqValue& Arg(CSqVM* pVM, int64_t index)
{
	return pVM->m_Stack[pVM->m_iApiBase + index];
}

inline SqResult Return(CSqVM* pVM, SqValue value)
{
	pVM->Push(std::move(value));
	return 1;
}

inline SqResult ReturnThis(CSqVM* pVM)
{
	SqValue self = Arg(pVM, 0);
	return Return(pVM, std::move(self));
}

// Calls `function` with `this` and the given arguments from a native.
SqValue CallWith(CSqVM* pVM, const SqValue& function, const SqValue& thisObj, std::initializer_list<SqValue> args,
	bool report = false);
// The thread object's state text.
const char* ThreadStatus(CSqVM* pThread);
// Stack information of `level` (0 = innermost frame) as a table, or null.
SqValue StackInfos(CSqVM* pVM, int64_t level);
void RegisterDelegates(CSqVM* pVM);
SqValue RunThread(CSqVM* pCaller, CSqVM* pThread, size_t entryDepth);

} // namespace Squirrel

// Shared plumbing of the standard libraries: tables of natives registered into the
// root table or into a class, and the per-library registration functions.
#pragma once

#include "Squirrel/SqApi.h"

namespace Squirrel
{

struct tStdFunction
{
	const char* m_szName;
	SqNativeFunction m_pFunction;
	SqInteger m_iParamCount;   // as SetParamsCheck: >0 exact, <0 at least, 0 unchecked
	const char* m_szTypeMask;  // null: no type check
};

// Registers every function of a table ending with a null name into the table or class
// at `index` (an absolute or negative stack index).
bool RegisterStdFunctions(CSqVM* pVM, SqInteger index, const tStdFunction* pFunctions);
// Stack: ..., value -> pops it into the root table under `szName`.
bool SetRootSlot(CSqVM* pVM, const char* szName);
// Stack: ..., value -> pops it into the registry table under `szName`.
bool SetRegistrySlot(CSqVM* pVM, const char* szName);
// Pushes the registry's `szName` (null when missing).
void PushRegistrySlot(CSqVM* pVM, const char* szName);

// Argument readers for optional parameters: the value at `index`, or `fallback` when
// the native received fewer arguments.
SqInteger OptionalInteger(CSqVM* pVM, SqInteger index, SqInteger fallback);
bool OptionalBool(CSqVM* pVM, SqInteger index, bool fallback);

bool RegisterStreamLibrary(CSqVM* pVM);
bool RegisterBlobLibrary(CSqVM* pVM);
bool RegisterIOLibrary(CSqVM* pVM);
bool RegisterMathLibrary(CSqVM* pVM);
bool RegisterSystemLibrary(CSqVM* pVM);
bool RegisterStringLibrary(CSqVM* pVM);

}

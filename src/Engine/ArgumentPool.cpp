/*
 * Recycles argument arrays and plain argument values so that repeated calls reuse storage instead
 * of allocating. Acquire hands out a pooled array, or a new one built with 8, and Release takes an
 * array back. On the way back, recyclable values move into per-type free lists with an added
 * reference, and the array shrinks to the leading run of values it was asked to keep. The
 * destructor drops the pool's reference on every array and value it still holds.
 */
#include "Engine/VantorArgumentPool.h"

#include <typeinfo>

namespace Vantor3D
{

namespace
{

// Only values that no one else holds and that are exactly what the conversions make
// go back to the pool.
bool IsRecyclable(const CArgument* pArgument)
{
	// A count above 1 means someone else still holds the value; an implementation pointer or a
	// resolving manager marks it as more than a plain value.
	if (pArgument->GetRefCount() != 1 || pArgument->m_pArgumentImpl || pArgument->GetResolvingManager())
		return false;
	switch (pArgument->GetType())
	{
	case ARGUMENT_BOOLEAN:
		// The typeid check rejects subclasses that report a plain type.
		return typeid(*pArgument) == typeid(CArgumentBoolean);
	case ARGUMENT_INTEGER:
		return typeid(*pArgument) == typeid(CArgumentInteger);
	case ARGUMENT_LONGINTEGER:
		return typeid(*pArgument) == typeid(CArgumentLongInteger);
	case ARGUMENT_FLOAT:
		return typeid(*pArgument) == typeid(CArgumentFloat);
	case ARGUMENT_DOUBLE:
		return typeid(*pArgument) == typeid(CArgumentDouble);
	case ARGUMENT_STRING:
		return typeid(*pArgument) == typeid(CArgumentString);
	default:
		return false;
	}
}

} // namespace

CArgumentPool::~CArgumentPool()
{
	for (CArgumentArray* pArray : m_FreeArguments)
		pArray->Release();
	for (std::vector<CArgument*>& free : m_FreeValues)
	{
		for (CArgument* pValue : free)
			pValue->Release();
	}
}

CArgumentArray* CArgumentPool::Acquire()
{
	if (m_FreeArguments.empty())
		return new CArgumentArray(8);
	CArgumentArray* pArray = m_FreeArguments.back();
	m_FreeArguments.pop_back();
	return pArray;
}

void CArgumentPool::Release(CArgumentArray* pArray, bool keepPlainValues)
{
	// A shared array, or a pool already at its limit, is released instead of pooled.
	if (pArray->GetRefCount() != 1 || m_FreeArguments.size() >= MAX_FREE_ARGUMENTS)
	{
		pArray->Release();
		return;
	}
	size_t kept = 0;
	// With keepPlainValues, the leading run of recyclable values stays in the array; for values
	// [int, string, object, int], kept is 2 and only the object and the last int are examined
	// below.
	while (keepPlainValues && kept < pArray->GetArrayCount() && IsRecyclable(pArray->GetAt(kept)))
		++kept;
	for (size_t i = kept; i < pArray->GetArrayCount(); ++i)
	{
		CArgument* pValue = pArray->GetAt(i);
		std::vector<CArgument*>& free = m_FreeValues[pValue->GetType()];
		// The free list is picked by the value's type, and AddRef gives the list its own
		// reference, which the destructor releases.
		if (free.size() < MAX_FREE_VALUES && IsRecyclable(pValue))
		{
			pValue->AddRef();
			free.push_back(pValue);
		}
	}
	// Unlike Clear, shrinking keeps the list's storage for the next call.
	pArray->Resize(kept);
	m_FreeArguments.push_back(pArray);
}

} // namespace Vantor3D

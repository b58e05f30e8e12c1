// Argument lists and plain values of finished native calls, kept by a language binding
// for its next calls: a call from a script then allocates nothing for its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Engine/VantorArguments.h"

namespace Vantor3D
{

class CArgumentPool
{
public:
	static constexpr size_t MAX_FREE_ARGUMENTS = 16;
	static constexpr size_t MAX_FREE_VALUES = 32;

	CArgumentPool() = default;
	~CArgumentPool();
	CArgumentPool(const CArgumentPool&) = delete;
	CArgumentPool& operator=(const CArgumentPool&) = delete;

	// An empty list, or with `keepPlainValues` at release, one still holding the plain
	// values of its last call, which the caller overwrites in place.
	CArgumentArray* Acquire();
	// A native that kept the list shares it; only an unshared one is reused. Its plain
	// values go to the value pool, or stay in the list (the leading run of them) when
	// asked; anything else (objects above all, which must not be kept alive) goes now.
	void Release(CArgumentArray* pArray, bool keepPlainValues = false);

	// A value of that kind left over from an earlier call, or null.
	template<class T>
	T* Recycle(uint8_t type)
	{
		std::vector<CArgument*>& free = m_FreeValues[type];
		if (free.empty())
			return nullptr;
		CArgument* pValue = free.back();
		free.pop_back();
		return static_cast<T*>(pValue);
	}

	// A plain value of that kind, reused when one is left over.
	template<class T, class V>
	T* NewValue(uint8_t type, V value)
	{
		if (T* pValue = Recycle<T>(type))
		{
			pValue->SetValue(value);
			return pValue;
		}
		return new T(value);
	}

private:
	std::vector<CArgumentArray*> m_FreeArguments;
	std::vector<CArgument*> m_FreeValues[ARGUMENT_TYPE_COUNT];
};

} // namespace Vantor3D

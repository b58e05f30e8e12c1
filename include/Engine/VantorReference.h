// Handles to engine objects: Strong<T> holds a reference, Weak<T> is cleared when
// its object is destroyed, AutoDelete<T> solely owns a plain heap object.
#pragma once

#include <utility>

#include "Engine/VantorBase.h"
#include "Engine/VantorLog.h"

namespace Vantor3D
{

// Counts references through AddRef and Release: every non-null pointer the handle holds has had
// one AddRef that the handle releases when it lets go.
template<class T>
class Strong
{
public:
	Strong() = default;
	// Adds a reference, so wrapping an object whose creator count is still 1 leaves it at 2; New
	// or Adopt take that first count over instead.
	Strong(T* p) : m_pRef(p) { if (m_pRef) m_pRef->AddRef(); }
	Strong(const Strong& other) : Strong(other.m_pRef) {}
	Strong(Strong&& other) noexcept : m_pRef(std::exchange(other.m_pRef, nullptr)) {}
	template<class U>
	Strong(const Strong<U>& other) : Strong(static_cast<T*>(other.GetPointer())) {}
	~Strong() { if (m_pRef) m_pRef->Release(); }

	Strong& operator=(T* p)
	{
		// AddRef comes before releasing the old pointer, so assigning the pointer already held
		// never drops its count to zero in between.
		if (p) p->AddRef();
		T* pOld = std::exchange(m_pRef, p);
		if (pOld) pOld->Release();
		return *this;
	}
	Strong& operator=(const Strong& other) { return *this = other.m_pRef; }
	Strong& operator=(Strong&& other) noexcept
	{
		if (this != &other)
		{
			T* pOld = std::exchange(m_pRef, std::exchange(other.m_pRef, nullptr));
			if (pOld) pOld->Release();
		}
		return *this;
	}

	// Adopts a freshly created object: the creator's count of 1 passes to the handle.
	void New(T* p)
	{
		T* pOld = std::exchange(m_pRef, p);
		if (pOld) pOld->Release();
	}
	// Like New, but returns the handle: no AddRef is made.
	static Strong Adopt(T* p) { Strong s; s.m_pRef = p; return s; }
	// Gives up the reference without releasing it.
	T* Detach() { return std::exchange(m_pRef, nullptr); }

	T* operator->() const { VASSERT(m_pRef); return m_pRef; }
	T& operator*() const { VASSERT(m_pRef); return *m_pRef; }
	// The raw pointer this yields carries no reference of its own; it stays valid only while some
	// handle holds the object.
	operator T*() const { return m_pRef; }
	T* GetPointer() const { return m_pRef; }
	bool IsNull() const { return m_pRef == nullptr; }

	template<class U>
	Strong<U> StaticCast() const { return Strong<U>(static_cast<U*>(m_pRef)); }

private:
	T* m_pRef = nullptr;
};

template<class T>
class Weak
{
public:
	Weak() = default;
	Weak(T* p) { Set(p); }
	// Registers this handle's own field with the object instead of sharing the other's, so each
	// Weak is cleared on its own.
	Weak(const Weak& other) { Set(other.GetPointer()); }
	~Weak() { Set(nullptr); }

	Weak& operator=(T* p) { Set(p); return *this; }
	Weak& operator=(const Weak& other) { Set(other.GetPointer()); return *this; }

	T* GetPointer() const { return static_cast<T*>(m_pRef); }
	T* operator->() const { VASSERT(m_pRef); return GetPointer(); }
	operator T*() const { return GetPointer(); }
	bool IsNull() const { return m_pRef == nullptr; }

private:
	void Set(T* p)
	{
		// Removes the registration from the old object before adding one to the new, and returns
		// early on the same object so its registration is not removed and re-added.
		CBaseObject* pNew = p;
		if (pNew == m_pRef)
			return;
		if (m_pRef)
			m_pRef->RemoveReference(&m_pRef);
		m_pRef = pNew;
		if (m_pRef)
			m_pRef->CreateReference(&m_pRef);
	}

	// The object writes null here when it is destroyed.
	CBaseObject* m_pRef = nullptr;
};

template<class T>
class AutoDelete
{
public:
	AutoDelete() = default;
	explicit AutoDelete(T* p) : m_p(p) {}
	AutoDelete(const AutoDelete&) = delete;
	AutoDelete& operator=(const AutoDelete&) = delete;
	AutoDelete(AutoDelete&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
	AutoDelete& operator=(AutoDelete&& other) noexcept
	{
		if (this != &other)
		{
			Delete();
			m_p = std::exchange(other.m_p, nullptr);
		}
		return *this;
	}
	AutoDelete& operator=(T* p)
	{
		// Skipping an identical pointer keeps the object from being deleted and then held as a
		// dangling pointer.
		if (p != m_p)
		{
			Delete();
			m_p = p;
		}
		return *this;
	}
	~AutoDelete() { Delete(); }

	// The field is nulled before the delete runs; deleting null does nothing.
	void Delete() { delete std::exchange(m_p, nullptr); }
	T* Detach() { return std::exchange(m_p, nullptr); }
	bool IsNull() const { return m_p == nullptr; }
	T* GetPointer() const { return m_p; }
	T* operator->() const { VASSERT(m_p); return m_p; }
	operator T*() const { return m_p; }

private:
	T* m_p = nullptr;
};

// Makes a plain value (vector, matrix, stream handle) a script-visible object.
template<class T>
class CObjectValue : public CBaseObject
{
public:
	explicit CObjectValue(ReflectedClass* pClass) : CBaseObject(pClass) {}
	CObjectValue(ReflectedClass* pClass, T value) : CBaseObject(pClass), m_Value(std::move(value)) {}

	T m_Value{};
};

} // namespace Vantor3D

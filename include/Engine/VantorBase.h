// Reference-counted engine objects: CBase (allocation), CRefCounted (atomic count)
// and CBaseObject (reflected class, weak references, one wrapper slot per language).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace Vantor3D
{

class Pool;
class ReflectedClass;
class CArgument;
class CBaseObjectImpl;

class CBase
{
public:
	static void* operator new(size_t size);
	static void* operator new(size_t size, const char* file, int line);
	static void* operator new(size_t size, Pool* pool);
	static void operator delete(void* p);
	static void operator delete(void* p, const char* file, int line);
	static void operator delete(void* p, Pool* pool);
};

class CRefCounted : public CBase
{
public:
	CRefCounted() = default;
	CRefCounted(const CRefCounted&) = delete;
	CRefCounted& operator=(const CRefCounted&) = delete;
	virtual ~CRefCounted() = default;

	virtual int32_t GetRefCount() const { return m_iRefCount.load(std::memory_order_relaxed); }
	virtual int32_t AddRef() { return m_iRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
	virtual int32_t Release();

protected:
	std::atomic<int32_t> m_iRefCount{1};
};

// An owned attachment of a CBaseObject: user data or a script language's wrapper record.
class IUserData
{
public:
	virtual ~IUserData() = default;
	// True when the attachment keeps the object alive (a JavaScript wrapper still reachable).
	virtual bool Destruct() { return false; }
};

class CBaseObject : public CRefCounted
{
public:
	CBaseObject() = default;
	explicit CBaseObject(ReflectedClass* pClass) : m_pReflectedClass(pClass) {}
	~CBaseObject() override;

	int32_t Release() override;
	virtual ReflectedClass* GetReflectedClass() { return m_pReflectedClass; }
	// A new argument value (count 1, owned by the caller) holding a strong reference to this object.
	virtual CArgument* CreateArgument();

	// Destroys the object now, whatever its count.
	void Obliterate();
	bool IsDestroying() const { return m_bDestroying; }

	void CreateReference(CBaseObject** slot);
	void RemoveReference(CBaseObject** slot);
	size_t GetWeakReferenceCount() const;
	// Every weak handle to the object reads null afterwards; the object itself lives on.
	void ClearWeakReferences();

	void AddUserData(IUserData* pData);
	IUserData* GetUser() const { return m_pUser; }
	void AddScriptReference(IUserData* pData);
	void AddJSScriptReference(IUserData* pData);
	void AddSqScriptReference(IUserData* pData);
	IUserData* GetScriptReference() const { return m_pScriptReference; }
	IUserData* GetJSScriptReference() const { return m_pJSScriptReference; }
	IUserData* GetSqScriptReference() const { return m_pSqScriptReference; }
	// The JavaScript binding empties its slot without deleting when its wrapper is finalised.
	void ClearJSScriptReference() { m_pJSScriptReference = nullptr; }

	void* GetPrivate() const { return m_pPrivate; }
	void SetPrivate(void* p) { m_pPrivate = p; }

	Pool* GetPool() const { return m_pPool; }
	void SetPool(Pool* pool) { m_pPool = pool; }
	void SetReflectedClass(ReflectedClass* pClass) { m_pReflectedClass = pClass; }

	// Module-interface wrapper of this object, not owned.
	CBaseObjectImpl* m_pObjectImpl = nullptr;

private:
	bool m_bDestroying = false;
	void* m_pPrivate = nullptr;
	IUserData* m_pUser = nullptr;
	IUserData* m_pScriptReference = nullptr;
	IUserData* m_pJSScriptReference = nullptr;
	IUserData* m_pSqScriptReference = nullptr;
	// The weak-reference set. Most objects never get a weak handle and few get more
	// than a couple (a native call's `this` is one), so the first ones are kept inline
	// and the hash set is only made when they are full.
	static constexpr size_t INLINE_WEAK_REFERENCES = 2;
	CBaseObject** m_rgWeakReferences[INLINE_WEAK_REFERENCES] = {};
	std::unique_ptr<std::unordered_set<CBaseObject**>> m_pMoreWeakReferences;
	Pool* m_pPool = nullptr;
	ReflectedClass* m_pReflectedClass = nullptr;
};

// A reference-counted object with a name; base of the graphics resources.
class Identifiable : public CBaseObject
{
public:
	using CBaseObject::CBaseObject;
	const char* GetName() const { return m_Name.c_str(); }
	void SetName(const char* name) { m_Name = name ? name : ""; }

private:
	std::string m_Name;
};

} // namespace Vantor3D

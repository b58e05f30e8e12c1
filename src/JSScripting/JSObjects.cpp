// Native objects as JavaScript wrapper objects. A wrapper's private slot points at a
// link to the object's CJSReferenceable. While the native object has references the
// record roots the wrapper; when the last one goes, CBaseObject::Release asks the
// record, which keeps the native object alive until the collector finalises the
// wrapper, and the finaliser then destroys it.
#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

namespace
{

constexpr size_t PRIVATE_SLOT = 0;
// What a wrapper keeps alive outside the collector's heap (the native object and the
// binding's records), as far as the collector's scheduling is concerned: collections
// then come before the natives behind dead wrappers pile up.
constexpr size_t ASSOCIATED_BYTES = 256;

tJSLink* GetLink(JSObject* pObject)
{
	const JS::Value& value = JS::GetReservedSlot(pObject, PRIVATE_SLOT);
	return value.isUndefined() ? nullptr : static_cast<tJSLink*>(value.toPrivate());
}

void MethodFinalise(JS::GCContext*, JSObject* pObject)
{
	tJSLink* pLink = GetLink(pObject);
	if (!pLink)
		return;
	CJSReferenceable* pRecord = pLink->m_pRecord;
	if (pLink->m_uAssociatedBytes)
		JS::RemoveAssociatedMemory(pObject, pLink->m_uAssociatedBytes, JS::MemoryUse::Embedding1);
	delete pLink;
	if (pRecord)
	{
		pRecord->m_pLink = nullptr;
		pRecord->Finalise();
	}
}

bool MethodAddProperty(JSContext* cx, JS::HandleObject object, JS::HandleId id, JS::HandleValue)
{
	tJSLink* pLink = GetLink(object);
	CJSReferenceable* pRecord = pLink ? pLink->m_pRecord : nullptr;
	if (!pRecord || !pRecord->m_bSealed)
		return true;
	std::string name = "?";
	JS::RootedValue idValue(cx);
	if (JS_IdToValue(cx, id, &idValue) && !idValue.isSymbol())
		JSUtil::ToString(cx, idValue, name);
	JS_ClearPendingException(cx);
	JS_ReportErrorUTF8(cx, "can't define property \"%s\": Object is not extensible", name.c_str());
	return false;
}

// Wrappers come and go with every object a native returns; their records are
// recycled. Sanitizer builds allocate each one on its own, so that a use after free
// is still caught.
#if !defined(__SANITIZE_ADDRESS__)
class CFreeList
{
public:
	static constexpr size_t MAX_FREE = 4096;

	~CFreeList()
	{
		while (m_pHead)
			::operator delete(Pop());
	}
	void* Allocate(size_t size) { return m_pHead ? Pop() : ::operator new(size); }
	void Free(void* p)
	{
		if (m_Count >= MAX_FREE)
		{
			::operator delete(p);
			return;
		}
		*static_cast<void**>(p) = m_pHead;
		m_pHead = p;
		++m_Count;
	}

private:
	void* Pop()
	{
		void* p = m_pHead;
		m_pHead = *static_cast<void**>(p);
		--m_Count;
		return p;
	}

	void* m_pHead = nullptr;
	size_t m_Count = 0;
};

thread_local CFreeList t_Records;
thread_local CFreeList t_Links;
#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)
void* CJSReferenceable::operator new(size_t size)
{
	return ::operator new(size);
}

void CJSReferenceable::operator delete(void* p)
{
	::operator delete(p);
}

void* tJSLink::operator new(size_t size)
{
	return ::operator new(size);
}

void tJSLink::operator delete(void* p)
{
	::operator delete(p);
}
#else
void* CJSReferenceable::operator new(size_t size)
{
	return t_Records.Allocate(size);
}

void CJSReferenceable::operator delete(void* p)
{
	t_Records.Free(p);
}

void* tJSLink::operator new(size_t size)
{
	return t_Links.Allocate(size);
}

void tJSLink::operator delete(void* p)
{
	t_Links.Free(p);
}
#endif

namespace JSBinding
{

const JSClassOps g_WrapperClassOps = {
	MethodAddProperty, // addProperty
	nullptr, // delProperty
	nullptr, // enumerate
	nullptr, // newEnumerate
	nullptr, // resolve
	nullptr, // mayResolve
	MethodFinalise, // finalize
	nullptr, // call
	nullptr, // construct
	nullptr, // trace
};

} // namespace JSBinding

// ---- CJSReferenceable ----

CJSReferenceable::CJSReferenceable(CJSScripting* pVM, CBaseObject* pObject, CJSScriptingClass* pClass, JSObject* pJSObject)
	: m_pVM(pVM), m_pObject(pObject), m_pClass(pClass)
{
	m_Object = pJSObject;
	m_pLink = new tJSLink{this, pObject ? ASSOCIATED_BYTES : 0};
	JS::SetReservedSlot(pJSObject, PRIVATE_SLOT, JS::PrivateValue(m_pLink));
	if (m_pLink->m_uAssociatedBytes)
		JS::AddAssociatedMemory(pJSObject, m_pLink->m_uAssociatedBytes, JS::MemoryUse::Embedding1);
	pVM->AddWrapper(this);
}

CJSReferenceable::~CJSReferenceable()
{
	// The native object was destroyed first: the wrapper lives on without it, and its
	// finaliser only frees the link.
	if (m_pLink)
		m_pLink->m_pRecord = nullptr;
	m_pLink = nullptr;
	m_Object = nullptr;
	m_pVM->RemoveWrapper(this);
}

bool CJSReferenceable::Destruct()
{
	if (!m_pLink)
		return false;
	m_pVM->SetRooted(this, false);
	return true;
}

void CJSReferenceable::Finalise()
{
	m_Object.unbarrieredSet(nullptr);
	m_pVM->SetRooted(this, false);
	CBaseObject* pObject = m_pObject;
	if (!pObject)
	{
		delete this;
		return;
	}
	if (pObject->GetRefCount() == 0 && !pObject->IsDestroying())
	{
		// Deletes this record with it.
		pObject->Obliterate();
		return;
	}
	// Still referenced from native code: the next use makes a new wrapper.
	pObject->ClearJSScriptReference();
	delete this;
}

CJSReferenceable* CJSReferenceable::Get(CJSScripting* pVM, CBaseObject* pObject)
{
	auto* pRecord = pObject ? static_cast<CJSReferenceable*>(pObject->GetJSScriptReference()) : nullptr;
	if (!pRecord || pRecord->m_pVM != pVM)
		return nullptr;
	if (!pRecord->m_Object.unbarrieredGet())
	{
		// The wrapper died in a collection and awaits its finaliser; it keeps its
		// record, detached from the native object, which gets a new one.
		pObject->ClearJSScriptReference();
		pRecord->m_pObject = nullptr;
		return nullptr;
	}
	return pRecord;
}

CJSReferenceable* CJSReferenceable::Get(JSObject* pObject, CJSScripting* pVM)
{
	if (!pObject || !IsWrapper(pObject))
		return nullptr;
	tJSLink* pLink = GetLink(pObject);
	CJSReferenceable* pRecord = pLink ? pLink->m_pRecord : nullptr;
	return pRecord && (!pVM || pRecord->m_pVM == pVM) ? pRecord : nullptr;
}

bool CJSReferenceable::IsWrapper(JSObject* pObject)
{
	const JSClass* pClass = JS::GetClass(pObject);
	return pClass && pClass->cOps == &JSBinding::g_WrapperClassOps;
}

// ---- JSUtil::Return ----

namespace JSUtil
{

bool Return(CJSScripting* pVM, CBaseObject* pObject, JS::CallArgs& args)
{
	if (!pObject)
	{
		args.rval().setNull();
		return true;
	}
	return pVM->WrapObject(pObject, args.rval());
}

} // namespace JSUtil

// ---- CJSScripting::WrapObject ----

bool CJSScripting::WrapObject(CBaseObject* pObject, JS::MutableHandleValue out)
{
	if (CJSReferenceable* pRecord = CJSReferenceable::Get(this, pObject))
	{
		pRecord->UpdateRoot();
		out.setObject(*pRecord->GetJSObject());
		return true;
	}
	// An object that another VM wraps, or one being destroyed, has no wrapper here.
	if (pObject->GetJSScriptReference() || pObject->IsDestroying())
	{
		out.setUndefined();
		return true;
	}
	CJSScriptingClass* pClass = nullptr;
	for (ReflectedClass* pReflected = pObject->GetReflectedClass(); pReflected && !pClass;
		 pReflected = pReflected->GetParent())
		pClass = GetJSClass(pReflected);
	if (!pClass)
	{
		out.setUndefined();
		return true;
	}
	JSObject* pWrapper = pClass->Create(pObject);
	if (!pWrapper)
		return false;
	out.setObject(*pWrapper);
	return true;
}

} // namespace Vantor3D

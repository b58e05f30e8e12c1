// The JavaScript VM: the engine is initialised once per process; each VM has one
// context (created with the first environment), its own global in which the classes
// live, the roots and wrapper records that native code holds, and the stack of
// environments currently executing.
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

namespace
{

// JS_Init may run once per process and JS_ShutDown only after the last context.
std::once_flag g_EngineOnce;
bool g_bEngineReady = false;
int g_iLiveContexts = 0;
// The engine allows one context per thread.
thread_local bool t_bHasContext = false;

void ShutDownEngine()
{
	if (g_bEngineReady && g_iLiveContexts == 0)
		JS_ShutDown();
}

bool InitialiseEngine()
{
	std::call_once(g_EngineOnce, []() {
		const char* psz = JS_InitWithFailureDiagnostic();
		if (psz)
			Context::LogError("Unable to initialise the JavaScript engine: %s", psz);
		VASSERT(psz == nullptr);
		g_bEngineReady = psz == nullptr;
		if (g_bEngineReady)
			atexit(ShutDownEngine);
	});
	return g_bEngineReady;
}

// Script recursion stops well before the thread's stack does.
size_t GetStackQuota()
{
	constexpr size_t DEFAULT_QUOTA = 1024 * 1024;
	constexpr size_t MAX_QUOTA = 4 * 1024 * 1024;
	pthread_attr_t attributes;
	if (pthread_getattr_np(pthread_self(), &attributes) != 0)
		return DEFAULT_QUOTA;
	size_t size = 0;
	void* pAddress = nullptr;
	bool bKnown = pthread_attr_getstack(&attributes, &pAddress, &size) == 0 && size > 0;
	pthread_attr_destroy(&attributes);
	return bKnown ? std::min(size / 2, MAX_QUOTA) : DEFAULT_QUOTA;
}

// The VM's own global: the prototypes and constructors of every class live in its realm.
const JSClass g_VMGlobalClass = {"VantorGlobal", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
	nullptr};

void TrackPromiseRejection(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state, void*)
{
	if (CJSScripting* pVM = CJSScripting::FromContext(cx))
		pVM->TrackRejection(promise, state == JS::PromiseRejectionHandlingState::Handled);
}

// The engine destroys a resource's realm once nothing refers to its global any more.
void DestroyRealm(JS::GCContext*, JS::Realm* pRealm)
{
	auto* pEnvironment = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(pRealm));
	if (!pEnvironment)
		return;
	JS::SetRealmPrivate(pRealm, nullptr);
	pEnvironment->Release();
}

// The reflected class goes while the VM lives: its objects may still use the record.
void DestroyClassRecord(void** ppRecord)
{
	auto* pRecord = static_cast<CJSScriptingClass*>(*ppRecord);
	*ppRecord = nullptr;
	if (pRecord)
		pRecord->m_pVM->RetireClass(pRecord);
}

} // namespace

// ---- CJSRoot ----

void CJSRoot::Set(CJSScripting* pVM, const JS::Value& value)
{
	if (m_pVM != pVM)
	{
		Reset();
		if (!pVM || pVM->IsClosing() || !pVM->GetContext())
			return;
		pVM->AddRoot(this);
	}
	m_Value = value;
}

void CJSRoot::Reset()
{
	if (!m_pVM)
		return;
	m_Value = JS::UndefinedValue();
	m_pVM->RemoveRoot(this);
}

// ---- CJSScripting ----

CScriptingVM* NewJSScripting(CScripting* pScripting)
{
	return new CJSScripting(pScripting);
}

CJSScripting::CJSScripting(CScripting* pScripting, uint32_t heapLimit)
	: CBindingVM(pScripting, CScripting::GetVMId("SpiderMonkey")), m_uHeapLimit(heapLimit)
{
}

CJSScripting::~CJSScripting()
{
	Close();
}

CJSScripting* CJSScripting::FromContext(JSContext* cx)
{
	return static_cast<CJSScripting*>(JS_GetContextPrivate(cx));
}

JSObject* CJSScripting::GetGlobalObject() const
{
	return m_pGlobal ? m_pGlobal->GetObject() : nullptr;
}

bool CJSScripting::Initialise()
{
	if (m_cx)
		return true;
	if (m_bInitialiseFailed || m_bClosing || !InitialiseEngine())
		return false;

	if (t_bHasContext)
	{
		Context::LogError("Unable to create the JavaScript context: this thread runs another JavaScript VM");
		m_bInitialiseFailed = true;
		return false;
	}
	m_cx = JS_NewContext(m_uHeapLimit);
	VASSERT(m_cx != nullptr);
	if (!m_cx)
	{
		Context::LogError("Unable to create the JavaScript context");
		m_bInitialiseFailed = true;
		return false;
	}
	++g_iLiveContexts;
	t_bHasContext = true;
	JSContext* cx = m_cx;
	JS_SetContextPrivate(cx, this);
	JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, NURSERY_SIZE);
	// Every collection runs to its end at once: no wrapper is ever left half-swept
	// while native code runs.
	JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 0);
	JS_SetNativeStackQuota(cx, GetStackQuota());

	m_pJobQueue = std::make_unique<CJSJobQueue>(this);
	JS::SetJobQueue(cx, m_pJobQueue.get());
	JS::SetPromiseRejectionTrackerCallback(cx, TrackPromiseRejection, this);
	JS::SetDestroyRealmCallback(cx, DestroyRealm);
	JS_AddExtraGCRootsTracer(cx, TraceRoots, this);
	JS_AddWeakPointerZonesCallback(cx, UpdateWeakPointers, this);

	bool bReady = JS::InitSelfHostedCode(cx);
	if (bReady)
	{
		JS::RealmOptions options;
		JS::RootedObject global(cx, JS_NewGlobalObject(cx, &g_VMGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
		if (global)
		{
			m_pGlobal = std::make_unique<CJSRoot>();
			m_pGlobal->Set(this, JS::ObjectValue(*global));
			JSAutoRealm realm(cx, global);
			m_pReferenceable = new CJSScriptingClass(this, nullptr, "Referenceable");
			bReady = m_pReferenceable->Initialise(nullptr);
			if (bReady && m_bDefineClasses && m_pScripting)
				bReady = DefineClassTree(&m_pScripting->m_Global);
		}
		else
			bReady = false;
	}
	if (!bReady)
	{
		if (JS_IsExceptionPending(cx))
			HandleError();
		Context::LogError("Unable to start the JavaScript VM");
		m_bInitialiseFailed = true;
		Close();
		return false;
	}
	return true;
}

void CJSScripting::Close()
{
	if (!m_cx)
		return;
	m_bClosing = true;
	JSContext* cx = m_cx;

	m_Jobs.clear();
	m_Rejections.clear();
	// Native code may still hold roots (functions, values); they now refer to nothing.
	m_pGlobal.reset();
	while (m_pRoots)
		m_pRoots->Reset();
	// Objects that native code still holds live on without their JavaScript side; the
	// others go when the last collection finalises their wrappers.
	while (m_pRootedWrappers)
		SetRooted(m_pRootedWrappers, false);
	for (CJSReferenceable* pWrapper = m_pWeakWrappers; pWrapper; pWrapper = pWrapper->m_pNext)
	{
		pWrapper->m_Object = nullptr;
		CBaseObject* pObject = pWrapper->m_pObject;
		if (pObject && pObject->GetRefCount() > 0)
		{
			pObject->ClearJSScriptReference();
			pWrapper->m_pObject = nullptr;
		}
	}
	if (m_pScripting)
		RetireClassRecords(&m_pScripting->m_Global);

	JS_RemoveExtraGCRootsTracer(cx, TraceRoots, this);
	JS_DestroyContext(cx);
	m_cx = nullptr;
	--g_iLiveContexts;
	t_bHasContext = false;
	m_pJobQueue.reset();

	// Whatever the last collection did not finalise.
	while (m_pWeakWrappers || m_pRootedWrappers)
	{
		CJSReferenceable* pWrapper = m_pWeakWrappers ? m_pWeakWrappers : m_pRootedWrappers;
		if (pWrapper->m_pLink)
		{
			delete pWrapper->m_pLink;
			pWrapper->m_pLink = nullptr;
		}
		CBaseObject* pObject = pWrapper->m_pObject;
		if (pObject && pObject->GetRefCount() == 0 && !pObject->IsDestroying())
			pObject->Obliterate();
		else
		{
			if (pObject)
				pObject->ClearJSScriptReference();
			delete pWrapper;
		}
	}
	for (CJSScriptingClass* pClass : m_RetiredClasses)
		delete pClass;
	m_RetiredClasses.clear();
	delete m_pReferenceable;
	m_pReferenceable = nullptr;
	m_EnvironmentStack.clear();
}

void CJSScripting::RetireClass(CJSScriptingClass* pClass)
{
	m_RetiredClasses.push_back(pClass);
}

void CJSScripting::RetireClassRecords(ReflectedNamespace* pNamespace)
{
	// JavaScript objects use the records' class descriptions until they are finalised,
	// so the records are taken out of the reflection tree now and freed after the context.
	for (const std::unique_ptr<ReflectedClass>& pClass : pNamespace->m_Classes)
	{
		ReflectedUserData& userData = pClass->m_UserData;
		for (size_t i = 0; i < userData.m_UserDataCount; ++i)
		{
			ReflectedUserData::tEntry& entry = userData.m_rgUserData[i];
			if (entry.m_uId == m_uId && entry.m_pRecord)
			{
				m_RetiredClasses.push_back(static_cast<CJSScriptingClass*>(entry.m_pRecord));
				entry.m_pRecord = nullptr;
			}
		}
	}
	for (const std::unique_ptr<ReflectedNamespace>& pChild : pNamespace->m_Namespaces)
		RetireClassRecords(pChild.get());
}

bool CJSScripting::DefineClasses()
{
	if (!m_pScripting)
		return false;
	if (!m_cx)
	{
		m_bDefineClasses = true;
		return true;
	}
	JSAutoRealm realm(m_cx, GetGlobalObject());
	bool bResult = DefineClassTree(&m_pScripting->m_Global);
	if (!bResult && JS_IsExceptionPending(m_cx))
		HandleError();
	return bResult;
}

void CJSScripting::CollectGarbage()
{
	if (m_cx)
		JS_GC(m_cx);
}

CScriptEnvironment* CJSScripting::CreateEnvironment(const char*)
{
	if (!Initialise())
		return nullptr;
	auto* pEnvironment = new CJSScriptEnvironment(this);
	if (!pEnvironment->Initialise())
	{
		pEnvironment->Destroy();
		return nullptr;
	}
	return pEnvironment;
}

bool CJSScripting::DefineClassRecord(ReflectedClass* pClass, void* pParentRecord)
{
	CJSScriptingClass* pParent = pParentRecord ? static_cast<CJSScriptingClass*>(pParentRecord) : m_pReferenceable;
	void** ppRecord = pClass->m_UserData.AddUserData(m_uId, DestroyClassRecord);
	if (!ppRecord)
		return false;
	auto* pRecord = new CJSScriptingClass(this, pClass, pClass->GetName());
	*ppRecord = pRecord;
	return pRecord->Initialise(pParent);
}

// ---- script entries ----

void CJSScripting::EnterScript(CJSScriptEnvironment* pEnvironment)
{
	if (pEnvironment)
		pEnvironment->AddRef();
	m_EnvironmentStack.push_back(pEnvironment);
	CScriptClock::Enter(pEnvironment ? &pEnvironment->m_Time : nullptr);
}

void CJSScripting::LeaveScript()
{
	CJSScriptEnvironment* pEnvironment = m_EnvironmentStack.back();
	m_EnvironmentStack.pop_back();
	CScriptClock::Leave();
	if (m_EnvironmentStack.empty() && !m_bRunningJobs && !m_bClosing)
	{
		m_bRunningJobs = true;
		RunJobs();
		ReportRejections();
		m_bRunningJobs = false;
	}
	if (pEnvironment)
		pEnvironment->Release();
}

// ---- roots and wrappers ----

void CJSScripting::AddRoot(CJSRoot* pRoot)
{
	pRoot->m_pVM = this;
	pRoot->m_pPrev = nullptr;
	pRoot->m_pNext = m_pRoots;
	if (m_pRoots)
		m_pRoots->m_pPrev = pRoot;
	m_pRoots = pRoot;
}

void CJSScripting::RemoveRoot(CJSRoot* pRoot)
{
	if (pRoot->m_pPrev)
		pRoot->m_pPrev->m_pNext = pRoot->m_pNext;
	else
		m_pRoots = pRoot->m_pNext;
	if (pRoot->m_pNext)
		pRoot->m_pNext->m_pPrev = pRoot->m_pPrev;
	pRoot->m_pPrev = nullptr;
	pRoot->m_pNext = nullptr;
	pRoot->m_pVM = nullptr;
}

void CJSScripting::AddWrapper(CJSReferenceable* pWrapper)
{
	CJSReferenceable*& pHead = pWrapper->m_bRooted ? m_pRootedWrappers : m_pWeakWrappers;
	pWrapper->m_pPrev = nullptr;
	pWrapper->m_pNext = pHead;
	if (pHead)
		pHead->m_pPrev = pWrapper;
	pHead = pWrapper;
	++m_WrapperCount;
}

void CJSScripting::RemoveWrapper(CJSReferenceable* pWrapper)
{
	CJSReferenceable*& pHead = pWrapper->m_bRooted ? m_pRootedWrappers : m_pWeakWrappers;
	if (pWrapper->m_pPrev)
		pWrapper->m_pPrev->m_pNext = pWrapper->m_pNext;
	else if (pHead == pWrapper)
		pHead = pWrapper->m_pNext;
	else
		return;
	if (pWrapper->m_pNext)
		pWrapper->m_pNext->m_pPrev = pWrapper->m_pPrev;
	pWrapper->m_pPrev = nullptr;
	pWrapper->m_pNext = nullptr;
	--m_WrapperCount;
}

void CJSScripting::SetRooted(CJSReferenceable* pWrapper, bool rooted)
{
	if (pWrapper->m_bRooted == rooted)
		return;
	RemoveWrapper(pWrapper);
	pWrapper->m_bRooted = rooted;
	AddWrapper(pWrapper);
}

void CJSScripting::TraceRoots(JSTracer* trc, void* pData)
{
	auto* pVM = static_cast<CJSScripting*>(pData);
	for (CJSRoot* pRoot = pVM->m_pRoots; pRoot; pRoot = pRoot->m_pNext)
		JS::TraceEdge(trc, &pRoot->m_Value, "CJSRoot");
	for (CJSReferenceable* pWrapper = pVM->m_pRootedWrappers; pWrapper; pWrapper = pWrapper->m_pNext)
		JS::TraceEdge(trc, &pWrapper->m_Object, "CJSReferenceable");
}

void CJSScripting::UpdateWeakPointers(JSTracer* trc, void* pData)
{
	auto* pVM = static_cast<CJSScripting*>(pData);
	// Rooted ones were traced, which moved them along with their objects.
	for (CJSReferenceable* pWrapper = pVM->m_pWeakWrappers; pWrapper; pWrapper = pWrapper->m_pNext)
	{
		if (pWrapper->m_Object.unbarrieredGet())
			JS_UpdateWeakPointerAfterGC(trc, &pWrapper->m_Object);
	}
}

} // namespace Vantor3D

// The shared state and the cycle collector.
//
// Reference counting frees everything acyclic at once. For cycles: every tracked
// object starts with its count, references from other tracked objects are subtracted,
// and whatever is left over is held from outside (a stack, the host, a C++ local):
// those are roots. Objects not reachable from a root are garbage; their references are
// dropped, which frees them through the counts.
#include "SqVM.h"

namespace Squirrel
{

static const char* const METAMETHOD_NAMES[MT_COUNT] = {
	"_add", "_sub", "_mul", "_div", "_modulo", "_unm", "_typeof", "_tostring", "_cmp", "_call",
	"_get", "_set", "_newslot", "_delslot", "_nexti", "_cloned", "_inherited", "_newmember"};

CSqShared::CSqShared() : m_Strings(256, nullptr)
{
	for (int i = 0; i < MT_COUNT; ++i)
		m_MetaNames[i] = String(METAMETHOD_NAMES[i]);
	m_ConstructorName = String("constructor");
	m_OutOfMemory = String("not enough memory");
}

CSqShared::~CSqShared()
{
	FreeEverything();
}

static void SubtractInternal(CSqObject* pChild, void*)
{
	if (pChild->m_bTracked)
		--pChild->m_iGcRefs;
}

static void MarkReachable(CSqObject* pChild, void* pUser)
{
	if (pChild->m_bTracked && pChild->m_iGcRefs <= 0)
	{
		pChild->m_iGcRefs = 1;
		static_cast<std::vector<CSqObject*>*>(pUser)->push_back(pChild);
	}
}

int64_t CSqShared::Collect(std::vector<SqValue>* pUnreachable)
{
	for (CSqObject* p = m_pGcHead; p; p = p->m_pGcNext)
		p->m_iGcRefs = static_cast<int32_t>(p->m_uiRefs);
	for (CSqObject* p = m_pGcHead; p; p = p->m_pGcNext)
		p->ForEachChild(SubtractInternal, nullptr);
	std::vector<CSqObject*> work;
	for (CSqObject* p = m_pGcHead; p; p = p->m_pGcNext)
		if (p->m_iGcRefs > 0)
			work.push_back(p);
	while (!work.empty())
	{
		CSqObject* p = work.back();
		work.pop_back();
		p->ForEachChild(MarkReachable, &work);
	}
	std::vector<SqValue> garbage;
	for (CSqObject* p = m_pGcHead; p; p = p->m_pGcNext)
		if (p->m_iGcRefs <= 0)
			garbage.emplace_back(p);
	int64_t count = static_cast<int64_t>(garbage.size());
	if (pUnreachable)
	{
		pUnreachable->swap(garbage);
		return count;
	}
	for (SqValue& v : garbage)
		v.m_pObject->ClearReferences();
	garbage.clear();
	return count;
}

void CSqShared::FreeEverything()
{
	m_bClosing = true;
	for (SqValue& v : m_MetaNames)
		v.Reset();
	m_ConstructorName.Reset();
	m_OutOfMemory.Reset();
	m_ConstTable.Reset();
	m_Registry.Reset();
	m_NumberDelegate.Reset();
	m_StringDelegate.Reset();
	m_TableDelegate.Reset();
	m_ArrayDelegate.Reset();
	m_ClosureDelegate.Reset();
	m_GeneratorDelegate.Reset();
	m_ThreadDelegate.Reset();
	m_ClassDelegate.Reset();
	m_InstanceDelegate.Reset();
	m_WeakRefDelegate.Reset();
	m_DebugHook.Reset();
	Collect();
	// Whatever the host still holds is cleared too, so that nothing keeps objects alive;
	// the objects themselves go when their last holder lets go.
	std::vector<SqValue> rest;
	for (CSqObject* p = m_pGcHead; p; p = p->m_pGcNext)
		rest.emplace_back(p);
	for (SqValue& v : rest)
		v.m_pObject->ClearReferences();
	rest.clear();
	// Detach survivors from this state.
	while (m_pGcHead)
	{
		CSqObject* p = m_pGcHead;
		m_pGcHead = p->m_pGcNext;
		p->m_bTracked = false;
		p->m_pGcOwner = nullptr;
		p->m_pGcPrev = p->m_pGcNext = nullptr;
	}
	for (CSqString*& pHead : m_Strings)
		for (CSqString* p = pHead; p; p = p->m_pNextInterned)
			p->m_pGcOwner = nullptr;
}

} // namespace Squirrel

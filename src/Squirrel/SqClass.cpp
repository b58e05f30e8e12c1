// Classes and instances. A class maps member names to a slot: a field (default value
// copied into each instance) or a method/static (shared, read through the class).
#include "SqVM.h"

namespace Squirrel
{

static void VisitValue(const SqValue& v, void (*visit)(CSqObject*, void*), void* pUser)
{
	if (v.IsRefCounted())
		visit(v.m_pObject, pUser);
}

// With a base, the member table is cloned so that new members never reach the base's table.
// Defaults, methods, metamethods and the constructor are copied, so slot indices match the base's,
// but the type tag is not inherited. The reference taken here on m_pMembers is released by the
// destructor.
CSqClass::CSqClass(CSqShared* pShared, CSqClass* pBase) : CSqObject(eType::Class), m_pShared(pShared)
{
	if (pBase)
	{
		m_Base = SqValue(pBase);
		m_pMembers = pBase->m_pMembers->Clone();
		m_pMembers->AddRef();
		m_Defaults = pBase->m_Defaults;
		m_Methods = pBase->m_Methods;
		for (int i = 0; i < MT_COUNT; ++i)
			m_MetaMethods[i] = pBase->m_MetaMethods[i];
		m_Constructor = pBase->m_Constructor;
		m_pTypeTag = nullptr;
	}
	else
	{
		m_pMembers = new CSqTable(pShared);
		m_pMembers->AddRef();
	}
	Track(pShared);
}

CSqClass::~CSqClass()
{
	m_pMembers->Release();
}

// m_pMembers is always visited; other values only when they are reference counted.
void CSqClass::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	visit(m_pMembers, pUser);
	for (const tSqClassMember& m : m_Defaults)
	{
		VisitValue(m.value, visit, pUser);
		VisitValue(m.attributes, visit, pUser);
	}
	for (const tSqClassMember& m : m_Methods)
	{
		VisitValue(m.value, visit, pUser);
		VisitValue(m.attributes, visit, pUser);
	}
	for (const SqValue& v : m_MetaMethods)
		VisitValue(v, visit, pUser);
	VisitValue(m_Base, visit, pUser);
	VisitValue(m_Attributes, visit, pUser);
	VisitValue(m_Constructor, visit, pUser);
}

// The member table is kept here; only the destructor releases it.
void CSqClass::ClearReferences()
{
	m_Defaults.clear();
	m_Methods.clear();
	for (SqValue& v : m_MetaMethods)
		v.Reset();
	m_Base.Reset();
	m_Attributes.Reset();
	m_Constructor.Reset();
}

// Locks this class and, following m_Base, every class it derives from.
void CSqClass::Lock()
{
	m_bLocked = true;
	if (!m_Base.IsNull())
		m_Base.As<CSqClass>()->Lock();
}

// The member table maps each key to an integer: with FIELD_FLAG set the rest indexes m_Defaults,
// otherwise m_Methods. A locked class still takes functions and statics but no new fields. An
// existing field is overwritten in place whatever the new value is. A function under a metamethod
// name goes only into m_MetaMethods. In a derived class a script closure is stored as a clone with
// m_Base set, and the given closure is left unchanged.
bool CSqClass::NewSlot(CSqShared* pShared, const SqValue& key, const SqValue& value, bool isStatic, std::string& error)
{
	bool isFunction = value.m_Type == eType::Closure || value.m_Type == eType::NativeClosure;
	bool shared = isFunction || isStatic;
	if (m_bLocked && !shared)
	{
		error = "trying to modify a class that has already been instantiated";
		return false;
	}
	SqValue slot;
	bool exists = m_pMembers->Get(key, slot);
	if (exists && (slot.m_iValue & FIELD_FLAG))
	{
		m_Defaults[slot.m_iValue & ~FIELD_FLAG].value = value;
		return true;
	}
	if (shared)
	{
		if (isFunction && key.m_Type == eType::String)
			for (int i = 0; i < MT_COUNT; ++i)
				if (pShared->m_MetaNames[i].RawEquals(key))
				{
					m_MetaMethods[i] = value;
					return true;
				}
		SqValue stored = value;
		if (!m_Base.IsNull() && value.m_Type == eType::Closure)
		{
			CSqClosure* pCopy = value.As<CSqClosure>()->Clone();
			pCopy->m_Base = m_Base;
			stored = SqValue(pCopy);
		}
		if (!exists)
		{
			m_pMembers->NewSlot(key, SqValue::Integer(static_cast<int64_t>(m_Methods.size())));
			m_Methods.push_back({stored, SqValue()});
		}
		else
			m_Methods[slot.m_iValue].value = stored;
		if (key.RawEquals(pShared->m_ConstructorName))
			m_Constructor = stored;
		return true;
	}
	// A new field takes the next index: with two fields already present its slot is FIELD_FLAG|2.
	m_pMembers->NewSlot(key, SqValue::Integer(FIELD_FLAG | static_cast<int64_t>(m_Defaults.size())));
	m_Defaults.push_back({value, SqValue()});
	return true;
}

bool CSqClass::Get(const SqValue& key, SqValue& value) const
{
	SqValue slot;
	if (!m_pMembers->Get(key, slot))
		return false;
	if (slot.m_iValue & FIELD_FLAG)
		value = m_Defaults[slot.m_iValue & ~FIELD_FLAG].value;
	else
		value = m_Methods[slot.m_iValue].value;
	return true;
}

// A null key reads the class's own attributes; an unknown key returns false.
bool CSqClass::GetAttributes(const SqValue& key, SqValue& attrs) const
{
	if (key.IsNull())
	{
		attrs = m_Attributes;
		return true;
	}
	SqValue slot;
	if (!m_pMembers->Get(key, slot))
		return false;
	if (slot.m_iValue & FIELD_FLAG)
		attrs = m_Defaults[slot.m_iValue & ~FIELD_FLAG].attributes;
	else
		attrs = m_Methods[slot.m_iValue].attributes;
	return true;
}

bool CSqClass::SetAttributes(const SqValue& key, const SqValue& attrs, SqValue& old)
{
	if (key.IsNull())
	{
		old = m_Attributes;
		m_Attributes = attrs;
		return true;
	}
	SqValue slot;
	if (!m_pMembers->Get(key, slot))
		return false;
	tSqClassMember& member = (slot.m_iValue & FIELD_FLAG) ? m_Defaults[slot.m_iValue & ~FIELD_FLAG] : m_Methods[slot.m_iValue];
	old = member.attributes;
	member.attributes = attrs;
	return true;
}

// Fields are copied from the defaults in order, so an instance's field index equals its slot index
// in m_Defaults.
CSqInstance::CSqInstance(CSqShared* pShared, CSqClass* pClass) : CSqObject(eType::Instance), m_Class(pClass)
{
	m_Fields.reserve(pClass->m_Defaults.size());
	for (const tSqClassMember& m : pClass->m_Defaults)
		m_Fields.push_back(m.value);
	Track(pShared);
}

CSqInstance::~CSqInstance()
{
	RunReleaseHook();
}

// The hook is cleared before it runs, so it runs at most once even though both ClearReferences and
// the destructor call this.
void CSqInstance::RunReleaseHook()
{
	if (m_ReleaseHook)
	{
		SqReleaseHook hook = m_ReleaseHook;
		m_ReleaseHook = nullptr;
		hook(m_pUserPointer, 0);
	}
}

// Walks from the instance's class up the m_Base chain, so an instance of a derived class also
// counts as an instance of each of its bases.
bool CSqInstance::InstanceOf(const CSqClass* pClass) const
{
	for (const CSqClass* p = Class(); p; p = p->m_Base.IsNull() ? nullptr : p->m_Base.As<CSqClass>())
		if (p == pClass)
			return true;
	return false;
}

void CSqInstance::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	VisitValue(m_Class, visit, pUser);
	for (const SqValue& v : m_Fields)
		VisitValue(v, visit, pUser);
}

void CSqInstance::ClearReferences()
{
	RunReleaseHook();
	m_Fields.clear();
	// the class stays: other garbage being cleared may still ask for it
}

} // namespace Squirrel

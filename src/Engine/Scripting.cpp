#include "Engine/VantorScripting.h"


#include "Engine/VantorHash.h"
#include "Engine/VantorLog.h"

#ifndef ARRAY_COUNT
#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
#endif

namespace Vantor3D
{

namespace
{

// The call-through of every VM: lets one language call a function of another.
bool FunctionCallFunction(CNativeState* pState, int, void* pUserData)
{
	auto* pFunction = static_cast<CFunction*>(pUserData);
	CArguments arguments;
	for (size_t i = 0; i < pState->GetArgumentCount(); ++i)
		arguments.Add(pState->GetArgument(i));
	CReturnValue result;
	// The called function reports its own errors in its own language.
	pFunction->Call(arguments, &result);
	if (CArgument* pFirst = result.GetReturnArgument())
		pState->Return(pFirst);
	return true;
}

} // namespace

// ---- CScriptingVM ----

CScriptingVM::CScriptingVM(CScripting* pScripting, uint32_t id)
	: m_CallFunction("", "", FunctionCallFunction), m_pScripting(pScripting), m_uId(id)
{
}

// ---- CFunction ----

CFunction::CFunction(CScripting* pScripting)
	: CBaseObject(pScripting ? pScripting->GetFunctionClass() : nullptr)
{
}

// ---- CScripting ----

// The root namespace has an empty name: scripts never address it by name.
CScripting::CScripting(Context* pContext)
	: m_Global(""), m_pContext(pContext)
{
	m_pReflection = m_Global.AddNamespace("reflection");
	m_pFunctionClass = m_pReflection->NewClass("Function");
	m_pModule = m_Global.AddNamespace("module");
}

CScripting::~CScripting()
{
	// Later VMs may hold values of earlier ones, so they go first.
	while (m_VMCount > 0)
	{
		--m_VMCount;
		delete m_rgVMs[m_VMCount].m_pVM;
		m_rgVMs[m_VMCount] = tVM();
	}
	m_Global.Clear();
}

uint32_t CScripting::GetVMId(const char* name)
{
	return HashName(name, false);
}

bool CScripting::AddVM(uint32_t id, CScriptingVM* pVM)
{
	if (!pVM)
		return false;
	VASSERT(m_VMCount < ARRAY_COUNT(m_rgVMs));
	if (m_VMCount >= ARRAY_COUNT(m_rgVMs))
	{
		// Ownership was handed over; a refused VM is not kept alive elsewhere.
		delete pVM;
		return false;
	}
	m_rgVMs[m_VMCount].m_uId = id;
	m_rgVMs[m_VMCount].m_pVM = pVM;
	++m_VMCount;
	return true;
}

CScriptingVM* CScripting::GetVM(const char* name) const
{
	if (!name)
		return nullptr;
	return GetVM(GetVMId(name));
}

CScriptingVM* CScripting::GetVM(uint32_t id) const
{
	for (size_t i = 0; i < m_VMCount; ++i)
	{
		if (m_rgVMs[i].m_uId == id)
			return m_rgVMs[i].m_pVM;
	}
	return nullptr;
}

bool CScripting::DefineAllClasses()
{
	for (size_t i = 0; i < m_VMCount; ++i)
	{
		if (!m_rgVMs[i].m_pVM->DefineClasses())
			return false;
	}
	return true;
}

void CScripting::CollectGarbage()
{
	for (size_t i = 0; i < m_VMCount; ++i)
		m_rgVMs[i].m_pVM->CollectGarbage();
}

} // namespace Vantor3D

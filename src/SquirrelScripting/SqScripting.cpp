// The Squirrel VM: one for every resource, with the standard libraries minus file and
// process access; its error reports; the environment stack; each resource's sandbox.
#include <cstring>
#include <string>

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "SqBinding.h"

namespace Vantor3D
{

using namespace Squirrel;

namespace
{

// Removed from the VM's root table: reading and writing files, running programs.
const char* const g_szRemovedGlobals[] = {"file", "system", "remove", "rename", "loadfile", "dofile",
	"writeclosuretofile"};

// What a resource's root table gets from the VM's. `getenv` and `printf` are left out.
const char* const g_szSandbox[] = {"seterrorhandler", "setdebughook", "enabledebuginfo", "getstackinfos",
	"getroottable", "setroottable", "getconsttable", "setconsttable", "assert", "print", "error", "compilestring",
	"newthread", "suspend", "array", "type", "callee", "dummy", "collectgarbage", "resurrectunreachable",
	"_versionnumber_", "_version_", "_charsize_", "_intsize_", "_floatsize_", "blob", "casti2f", "castf2i", "swap2",
	"swap4", "swapfloat", "sqrt", "sin", "cos", "asin", "acos", "log", "log10", "tan", "atan", "atan2", "pow", "floor",
	"ceil", "exp", "srand", "rand", "fabs", "abs", "RAND_MAX", "PI", "clock", "time", "date", "regexp", "format",
	"strip", "lstrip", "rstrip", "split", "escape", "startswith", "endswith", "stdout", "stdin", "stderr"};
// Guards the list's length, so adding or removing a name means updating the count here.
static_assert(sizeof(g_szSandbox) / sizeof(g_szSandbox[0]) == 66);

// `thread.create(f)` runs f in a Squirrel thread; `thread.wait(ms)` suspends it with the
// delay, and a timer wakes it once the delay has passed.
const char g_szThreadPrelude[] = R"(local WakeUp = null;
WakeUp = function (Thread, Call = false) {
	local Delay = null;
	try {
		Delay = Call ? Thread.call() : Thread.wakeup();
	} catch (Error) {
		return Error;
	}
	if (Thread.getstatus() == "suspended")
		setTimeout(@() WakeUp(Thread), Delay);
};
thread <- {
	create = @(Function) WakeUp(::newthread(Function), true),
	wait = ::suspend
};
)";

constexpr size_t MAX_PRINT = 4096;

void LogText(CSqVM*, const char* pText, size_t length, bool error)
{
	// The text is clamped to MAX_PRINT bytes, then trailing line ends are cut, so "done\r\n" is
	// logged as "done".
	if (length > MAX_PRINT)
		length = MAX_PRINT;
	// The log adds its own line end.
	while (length > 0 && (pText[length - 1] == '\n' || pText[length - 1] == '\r'))
		--length;
	if (error)
		Context::LogError("%.*s", static_cast<int>(length), pText);
	else
		Context::Log("%.*s", static_cast<int>(length), pText);
}

void Print(CSqVM* v, const char* pText, size_t length)
{
	LogText(v, pText, length, false);
}

void PrintError(CSqVM* v, const char* pText, size_t length)
{
	LogText(v, pText, length, true);
}

void CompileError(CSqVM*, const char* pDescription, const char* pSource, SqInteger line, SqInteger column)
{
	Context::LogError("sqvm: '%s' (Ln:%d Col:%d) : %s.", pSource ? pSource : "", static_cast<int>(line),
		static_cast<int>(column), pDescription ? pDescription : "");
}

SqResult RuntimeError(CSqVM* v)
{
	const char* szError = nullptr;
	size_t length = 0;
	// Squirrel passes the thrown value at 2. Only strings are printed; other values are named by
	// their kind.
	if (GetString(v, 2, szError, length))
		Context::LogError("sqvm: %.*s.", static_cast<int>(length), szError);
	else
		Context::LogError("sqvm: (an error of type %s).", GetType(v, 2) == SQOT_NULL ? "null" : "non-string");
	Context::LogError("Stack Dump:");
	tSqStackInfo info;
	// Walks the call stack from level 1 until GetStackInfo fails.
	for (SqInteger level = 1; GetStackInfo(v, level, info); ++level)
	{
		Context::LogError("[%d]: function [%s()] %s line [%d]", static_cast<int>(level),
			info.pFunctionName ? info.pFunctionName : "unknown_function",
			info.pSource ? info.pSource : "unknown_source_file", static_cast<int>(info.line));
	}
	return 0;
}

} // namespace

CScriptingVM* NewSqScripting(CScripting* pScripting)
{
	return new CSqScripting(pScripting);
}

// ---- the VM ----

CSqScripting::CSqScripting(CScripting* pScripting)
	: CBindingVM(pScripting, CScripting::GetVMId("Squirrel"))
{
	// A VM that fails to open is closed and left null. DefineClasses, CreateEnvironment,
	// CollectGarbage and the destructor check m_pVM for that.
	if (!Open())
	{
		Context::LogError("Unable to create the Squirrel VM");
		if (m_pVM)
		{
			CloseVM(m_pVM);
			m_pVM = nullptr;
		}
	}
}

bool CSqScripting::Open()
{
	m_pVM = OpenVM(STACK_SIZE);
	if (!m_pVM)
		return false;
	SetForeignPointer(m_pVM, this);
	SetPrintFunction(m_pVM, Print, PrintError);
	SetCompileErrorFunction(m_pVM, CompileError);
	// The error handler is the closure pushed just before it.
	NewClosure(m_pVM, RuntimeError, 0);
	SetErrorHandler(m_pVM);
	if (!RegisterStandardLibraries(m_pVM))
		return false;
	PushRootTable(m_pVM);
	// These names are deleted from the root before any resource's table copies from it.
	for (const char* szName : g_szRemovedGlobals)
	{
		PushString(m_pVM, szName);
		DeleteSlot(m_pVM, -2, false);
	}
	Pop(m_pVM, 1);
	Squirrel::CollectGarbage(m_pVM);
	return true;
}

CSqScripting::~CSqScripting()
{
	if (!m_pVM)
		return;
	// The class records live in the reflection tree, which outlives this VM.
	if (m_pScripting)
		ForgetClassRecords(&m_pScripting->m_Global);
	m_SavedConstTables.clear();
	// Whatever native code still holds refers to nothing from now on.
	while (CSqStrongReference* pReference = m_References.Front())
	{
		// Letting go of a value may destroy the reference's owner (its last instance goes):
		// nothing of the reference is touched after that.
		Squirrel::CSqObjectRef object = pReference->m_Object;
		pReference->m_Object.Reset();
		pReference->Unlink();
		object.Reset();
	}
	CloseVM(m_pVM);
	m_pVM = nullptr;
}

void CSqScripting::ForgetClassRecords(ReflectedNamespace* pNamespace)
{
	for (const std::unique_ptr<ReflectedClass>& pClass : pNamespace->m_Classes)
	{
		ReflectedUserData& userData = pClass->m_UserData;
		for (size_t i = 0; i < userData.m_UserDataCount; ++i)
		{
			ReflectedUserData::tEntry& entry = userData.m_rgUserData[i];
			// Only entries with this VM's id are destroyed. The destructor clears m_pRecord, so a
			// second pass skips them.
			if (entry.m_uId == m_uId && entry.m_pRecord && entry.m_pDestructor)
				entry.m_pDestructor(&entry.m_pRecord);
		}
	}
	// Recurses into child namespaces so that every class in the tree is visited.
	for (const std::unique_ptr<ReflectedNamespace>& pChild : pNamespace->m_Namespaces)
		ForgetClassRecords(pChild.get());
}

bool CSqScripting::DefineClasses()
{
	if (!m_pVM || !m_pScripting)
		return false;
	return DefineClassTree(&m_pScripting->m_Global);
}

void CSqScripting::CollectGarbage()
{
	if (m_pVM)
		Squirrel::CollectGarbage(m_pVM);
}

CScriptEnvironment* CSqScripting::CreateEnvironment(const char*)
{
	if (!m_pVM)
		return nullptr;
	auto* pEnvironment = new CSqScriptEnvironment(this);
	// The length leaves out the terminating nul of the prelude string.
	if (!pEnvironment->Build(g_szThreadPrelude, sizeof(g_szThreadPrelude) - 1))
	{
		// Destroy drops the creation hold, and nothing is returned.
		pEnvironment->Destroy();
		return nullptr;
	}
	return pEnvironment;
}

void CSqScripting::PushScriptEnvironment(CSqScriptEnvironment* pEnvironment)
{
	// Only the outermost entry sets the instruction budget, so nested calls share one budget,
	// which PopScriptEnvironment clears when the stack empties.
	if (m_EnvironmentStack.empty())
		Squirrel::SetInstructionBudget(m_pVM, m_iInstructionBudget);
	// The hold keeps the environment alive while its script runs, even if Destroy is called
	// meanwhile. m_iRunning tells Destroy to defer releasing its state.
	pEnvironment->AddHold();
	++pEnvironment->m_iRunning;
	m_EnvironmentStack.push_back(pEnvironment);
	CScriptClock::Enter(&pEnvironment->m_Time);
	PushConstTable(m_pVM);
	// The VM's current const table is saved and the environment's table is installed.
	// PopScriptEnvironment restores them in reverse order, so each push needs exactly one matching
	// pop.
	m_SavedConstTables.push_back(GetStackObject(m_pVM, -1));
	Pop(m_pVM, 1);
	pEnvironment->m_ConstTable.Push(m_pVM);
	// An environment whose const table is already released leaves the current one in place.
	if (GetType(m_pVM, -1) == SQOT_TABLE)
		SetConstTable(m_pVM);
	else
		Pop(m_pVM, 1);
}

void CSqScripting::PopScriptEnvironment()
{
	if (m_EnvironmentStack.empty())
		return;
	CSqScriptEnvironment* pEnvironment = m_EnvironmentStack.back();
	m_EnvironmentStack.pop_back();
	CScriptClock::Leave();
	// The script may have declared constants: they stay the environment's.
	if (!pEnvironment->m_bDestroyed)
	{
		PushConstTable(m_pVM);
		pEnvironment->m_ConstTable.Set(this, m_pVM, -1);
		Pop(m_pVM, 1);
	}
	PushObject(m_pVM, m_SavedConstTables.back());
	m_SavedConstTables.pop_back();
	SetConstTable(m_pVM);
	if (m_EnvironmentStack.empty())
		Squirrel::SetInstructionBudget(m_pVM, 0);
	// Completes a release that Destroy deferred because a script was running.
	if (--pEnvironment->m_iRunning == 0 && pEnvironment->m_bDestroyed)
		pEnvironment->ReleaseScriptState();
	// This comes last because it may delete the environment.
	pEnvironment->ReleaseHold();
}

// ---- environments ----

CSqScriptEnvironment::CSqScriptEnvironment(CSqScripting* pVM)
	: m_pVM(pVM)
{
}

bool CSqScriptEnvironment::Build(const char* szPrelude, size_t length)
{
	CSqVM* v = m_pVM->GetVM();
	SqInteger top = GetTop(v);
	// The thread gives the resource its own stack and root table. m_Thread keeps the thread alive
	// once it is popped from the VM's stack.
	m_pThread = NewThread(v, CSqScripting::STACK_SIZE);
	if (!m_pThread)
		return false;
	m_Thread.Set(m_pVM, v, -1);
	Pop(v, 1);

	CSqVM* t = m_pThread;
	NewTable(t);
	SqInteger iRoot = GetTop(t);
	Squirrel::PushRootTable(v);
	SqInteger iGlobals = GetTop(v);
	for (const char* szName : g_szSandbox)
	{
		PushString(v, szName);
		// Only names present in the VM's root are copied, so the names removed in Open never reach
		// a resource.
		if (RawGet(v, iGlobals))
		{
			PushString(t, szName);
			PushObject(t, GetStackObject(v, -1));
			NewSlot(t, iRoot, false);
			Pop(v, 1);
		}
	}
	SetTop(v, top);
	m_RootTable.Set(m_pVM, t, iRoot);

	// The constant table: a copy of the VM's with every define.
	NewTable(t);
	SqInteger iConst = GetTop(t);
	PushConstTable(t);
	PushNull(t);
	// Next pushes a key and a value, and NewSlot consumes them, leaving the table and the iterator
	// for the next step. The Pop after the loop removes both.
	while (Next(t, -2))
	{
		NewSlot(t, iConst, false);
	}
	Pop(t, 2);
	if (CScripting* pScripting = m_pVM->GetScripting())
	{
		for (const CDefineHandlers::IntDefine& define : pScripting->m_Defines.GetDefines())
		{
			// Defines are 32-bit values. An unsigned define of 0xFFFFFFFF gives 4294967295, while
			// a signed one gives -1.
			SqInteger value = define.m_ucUnsigned ? static_cast<SqInteger>(define.m_uValue)
												 : static_cast<SqInteger>(static_cast<int32_t>(define.m_uValue));
			PushString(t, define.m_Name.c_str());
			PushInteger(t, value);
			NewSlot(t, iConst, false);
		}
	}
	m_ConstTable.Set(m_pVM, t, iConst);
	Pop(t, 1);

	bool bResult = true;
	if (CScripting* pScripting = m_pVM->GetScripting())
		bResult = m_pVM->RegisterFunctions(t, &pScripting->m_Global);
	Push(t, iRoot);
	SetRootTable(t);
	SetTop(t, 0);
	if (!bResult)
		return false;

	// The prelude runs inside the environment so that its budget and const table apply.
	m_pVM->PushScriptEnvironment(this);
	bool bCompiled = CompileBuffer(t, szPrelude, length, "builtin", true);
	if (bCompiled)
	{
		PushRootTable(t);
		// Calls the compiled prelude with the root table as `this`.
		bResult = Squirrel::Call(t, 1, false, true);
		Pop(t, 1);
	}
	m_pVM->PopScriptEnvironment();
	// A failed build leaves the environment invalid, so DoFile and CSqFunction::Call refuse it.
	m_bValid = bCompiled && bResult;
	return m_bValid;
}

void CSqScriptEnvironment::ReleaseHold()
{
	if (--m_iHolds == 0)
		delete this;
}

void CSqScriptEnvironment::Destroy()
{
	// Repeated calls do nothing, so the creation hold is dropped only once.
	if (m_bDestroyed)
		return;
	m_bDestroyed = true;
	m_bValid = false;
	// A script of it may still run (the resource stops from inside a call): then the
	// thread and its tables go when that call returns.
	if (m_iRunning == 0)
		ReleaseScriptState();
	ReleaseHold();
}

void CSqScriptEnvironment::ReleaseScriptState()
{
	m_RootTable.Release();
	m_ConstTable.Release();
	m_Thread.Release();
	m_pThread = nullptr;
}

bool CSqScriptEnvironment::DoFile(Stream* pSource, const char* name)
{
	if (!pSource || !m_bValid || !m_pVM->GetVM())
		return false;
	CTextReader reader(pSource);
	size_t length = 0;
	const char* szText = reader.GetText(&length);
	if (!szText)
	{
		Context::LogError("sqvm: '%s' could not be read as text.", name ? name : "");
		return false;
	}
	CSqVM* t = m_pThread;
	m_pVM->PushScriptEnvironment(this);
	// Compiling pushes the closure on the thread; it is called with the root table as `this` and
	// popped afterwards.
	bool bResult = CompileBuffer(t, szText, length, name ? name : "", true);
	if (bResult)
	{
		PushRootTable(t);
		bResult = Squirrel::Call(t, 1, false, true);
		Pop(t, 1);
	}
	m_pVM->PopScriptEnvironment();
	return bResult;
}

} // namespace Vantor3D

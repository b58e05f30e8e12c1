// A resource's global object: its own realm (sharing the VM's compartment, so engine
// objects need no cross-compartment wrappers), the standard classes, `console`, the
// defines, the reflected global namespace and the thread helpers.
#include <cstring>
#include <string>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorStream.h"
#include "JSInternal.h"

namespace Vantor3D
{

namespace
{

const JSClass g_GlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
	nullptr};

// `thread.create(generatorFunction)` runs the generator; each `yield thread.wait(ms)`
// resumes it from a timer once the time has passed.
const char g_szThreadPrelude[] = R"("use strict";
{
	const Next = (Generator) => {
		const Result = Generator.next();
		if (!Result.done) {
			const Delay = Array.isArray(Result.value) ? Result.value[0] : Result.value;
			setTimeout(Next, Delay ?? 0, Generator);
		}
	};
	global.thread = {};
	thread.create = (GeneratorFunction) => Next(GeneratorFunction());
	thread.wait = (durationMilliseconds) => [durationMilliseconds];
}
)";

// JS_GC collects the whole context, not just the calling realm.
bool CollectGarbageNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JS_GC(cx);
	args.rval().setUndefined();
	return true;
}

// console.log and its kin log their first argument only.
template<eLogType TYPE>
bool ConsoleLog(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	std::string text;
	// A throwing conversion, such as a throwing toString, propagates its exception. A missing
	// argument converts as undefined, and any arguments after the first are ignored.
	if (!JSUtil::ToString(cx, args.get(0), text))
		return false;
	Context::LogMessage(TYPE, "%s", text.c_str());
	args.rval().setUndefined();
	return true;
}

bool ConsoleAssert(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	args.rval().setUndefined();
	// A truthy first argument logs nothing. Otherwise the second argument is logged as an error,
	// and no exception is thrown.
	if (JS::ToBoolean(args.get(0)))
		return true;
	std::string text;
	if (!JSUtil::ToString(cx, args.get(1), text))
		return false;
	Context::LogError("%s", text.c_str());
	return true;
}

const JSFunctionSpec g_ConsoleFunctions[] = {
	JS_FN("assert", ConsoleAssert, 2, JSPROP_READONLY),
	JS_FN("log", ConsoleLog<LOGTYPE_INFO>, 1, JSPROP_READONLY),
	JS_FN("info", ConsoleLog<LOGTYPE_INFO>, 1, JSPROP_READONLY),
	JS_FN("warn", ConsoleLog<LOGTYPE_WARN>, 1, JSPROP_READONLY),
	JS_FN("error", ConsoleLog<LOGTYPE_ERROR>, 1, JSPROP_READONLY),
	JS_FS_END,
};

} // namespace

CJSScriptEnvironment::CJSScriptEnvironment(CJSScripting* pVM)
	: m_pVM(pVM), m_pGlobal(std::make_unique<CJSRoot>())
{
}

CJSScriptEnvironment::~CJSScriptEnvironment() = default;

bool CJSScriptEnvironment::IsAlive() const
{
	return !m_bDestroyed && m_pGlobal->IsSet();
}

JSObject* CJSScriptEnvironment::GetGlobal() const
{
	return IsAlive() ? m_pGlobal->GetObject() : nullptr;
}

bool CJSScriptEnvironment::Initialise()
{
	JSContext* cx = m_pVM->GetContext();
	JSObject* pVMGlobal = m_pVM->GetGlobalObject();
	if (!cx || !pVMGlobal)
		return false;
	JS::RealmOptions options;
	// Puts the new realm in the VM global's compartment.
	options.creationOptions().setExistingCompartment(pVMGlobal);
	// The new-global hook is held back until Build has succeeded, so the hook only ever sees a
	// filled global.
	JS::RootedObject global(cx, JS_NewGlobalObject(cx, &g_GlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
	if (!global)
	{
		m_pVM->HandleError();
		return false;
	}
	m_pGlobal->Set(m_pVM, JS::ObjectValue(*global));
	// The realm holds a reference, released when the engine destroys the realm.
	JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), this);
	// This reference belongs to the realm's private pointer. Destroy drops the environment's own
	// reference, not this one.
	AddRef();

	bool bBuilt;
	{
		// Build runs inside the new realm, so the standard classes are created there. The error is
		// taken before the realm is left.
		JSAutoRealm realm(cx, global);
		bBuilt = Build(cx, global);
		if (!bBuilt)
			m_pVM->HandleError();
	}
	if (!bBuilt)
	{
		Context::LogError("Unable to create a JavaScript environment");
		return false;
	}
	JS_FireOnNewGlobalObject(cx, global);
	// Runs last, because the prelude uses `global`, which Build defines.
	return RunThreadPrelude();
}

bool CJSScriptEnvironment::Build(JSContext* cx, JS::HandleObject global)
{
	// The `global` property refers to the global itself, giving scripts, the prelude included, a
	// name for it.
	if (!JS_DefineProperty(cx, global, "global", global, 0) || !JS::InitRealmStandardClasses(cx)
		|| !JS_InitReflectParse(cx, global)
		|| !JS_DefineFunction(cx, global, "collectGarbage", CollectGarbageNative, 0, JSPROP_READONLY))
		return false;
	JS::RootedObject console(cx, JS_NewPlainObject(cx));
	if (!console || !JS_DefineFunctions(cx, console, g_ConsoleFunctions) || !JS_DefineProperty(cx, global, "console", console, 0))
		return false;

	CScripting* pScripting = m_pVM->GetScripting();
	// Without a CScripting, the global has only the built-ins.
	if (!pScripting)
		return true;
	for (const CDefineHandlers::IntDefine& define : pScripting->m_Defines.GetDefines())
	{
		// An unsigned define becomes a uint32 number, and any other define reinterprets the same
		// bits as int32: for example, 0xFFFFFFFF becomes -1.
		bool bDefined = define.m_ucUnsigned
			? JS_DefineProperty(cx, global, define.m_Name.c_str(), define.m_uValue, JSPROP_READONLY)
			: JS_DefineProperty(cx, global, define.m_Name.c_str(), static_cast<int32_t>(define.m_uValue), JSPROP_READONLY);
		if (!bDefined)
			return false;
	}
	return m_pVM->DefineNamespace(&pScripting->m_Global, global);
}

bool CJSScriptEnvironment::RunThreadPrelude()
{
	// sizeof counts the terminating null, which is not script text.
	return DoText(g_szThreadPrelude, sizeof(g_szThreadPrelude) - 1, "builtin");
}

void CJSScriptEnvironment::Destroy()
{
	// Destroy is idempotent, and later DoText and DoFile calls fail. The realm's reference lasts
	// until the engine destroys the realm.
	if (m_bDestroyed)
		return;
	m_bDestroyed = true;
	m_pGlobal->Reset();
	Release();
}

bool CJSScriptEnvironment::DoFile(Stream* pSource, const char* name)
{
	if (!pSource || !IsAlive())
		return false;
	CTextReader reader(pSource);
	size_t length = 0;
	// The reader owns the text. The source borrows it, and the reader lives through DoText.
	const char* szText = reader.GetText(&length);
	if (!szText)
	{
		Context::LogError("Unable to read the script %s", name ? name : "?");
		return false;
	}
	return DoText(szText, length, name);
}

bool CJSScriptEnvironment::DoText(const char* text, size_t length, const char* name, CArgumentArray* pResult)
{
	JSObject* pGlobal = GetGlobal();
	JSContext* cx = m_pVM->GetContext();
	// Fails after Destroy, before the context exists and while the VM is closing.
	if (!pGlobal || !cx || m_pVM->IsClosing())
		return false;
	JS::RootedObject global(cx, pGlobal);
	JSAutoRealm realm(cx, global);
	JS::CompileOptions options(cx);
	options.setFileAndLine(name ? name : "?", 1);
	JS::SourceText<mozilla::Utf8Unit> source;
	// A null text compiles as an empty script.
	if (!source.init(cx, text ? text : "", text ? length : 0, JS::SourceOwnership::Borrowed))
	{
		m_pVM->HandleError();
		return false;
	}
	// Entering after the source is ready means every path from here reaches LeaveScript. The
	// result is converted inside the entry, so any getters it runs see this environment as
	// current.
	m_pVM->EnterScript(this);
	JS::RootedValue result(cx);
	bool bResult = JS::Evaluate(cx, options, source, &result);
	if (bResult && pResult)
		bResult = m_pVM->AddJSValue(pResult, this, result);
	// The exception is taken before LeaveScript, which may run queued promise jobs.
	if (!bResult)
		m_pVM->HandleError();
	m_pVM->LeaveScript();
	return bResult;
}

} // namespace Vantor3D

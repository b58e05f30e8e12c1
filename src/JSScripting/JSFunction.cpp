// JavaScript functions held by native code (handlers, timers, callbacks).
#include "JSInternal.h"

namespace Vantor3D
{

// Remembers whether an environment was given, so that Call can refuse a function whose environment
// has since died and still run one created with none.
CJSFunction::CJSFunction(CJSScripting* pVM, CJSScriptEnvironment* pEnvironment, JS::HandleObject function)
	: CFunction(pVM->GetScripting()), m_pEnvironment(pEnvironment), m_bHasEnvironment(pEnvironment != nullptr),
	  m_pFunction(std::make_unique<CJSRoot>())
{
	m_pFunction->Set(pVM, JS::ObjectValue(*function));
}

CJSFunction::~CJSFunction() = default;

JSObject* CJSFunction::GetFunctionObject() const
{
	return m_pFunction->GetObject();
}

CJSScripting* CJSFunction::GetVM() const
{
	return m_pFunction->GetVM();
}

// Returns false without running anything when the VM is closing, has no context, or the function's
// environment or rooted object is gone. Otherwise it converts each argument, calls with a null
// `this`, and converts the result into `pResult`. Any failure after entering script is logged by
// HandleError before LeaveScript, so that error comes out before the promise jobs that the
// outermost LeaveScript runs.
bool CJSFunction::Call(const CArguments& arguments, CReturnValue* pResult)
{
	CJSScripting* pVM = m_pFunction->GetVM();
	if (!pVM || pVM->IsClosing() || !pVM->GetContext())
		return false;
	// A function outliving its resource's environment is not run any more.
	CJSScriptEnvironment* pEnvironment = m_pEnvironment;
	if (m_bHasEnvironment && (!pEnvironment || !pEnvironment->IsAlive()))
		return false;
	// Keeps this function referenced for the call, so a script dropping the last native reference
	// cannot destroy it mid-call.
	Strong<CJSFunction> pHold(this);

	JSContext* cx = pVM->GetContext();
	JS::RootedObject function(cx, m_pFunction->GetObject());
	if (!function)
		return false;
	JSAutoRealm realm(cx, function);
	JS::RootedValueVector values(cx);
	size_t count = arguments.GetArrayCount();
	// Fails before EnterScript, so no LeaveScript is owed here.
	if (!values.reserve(count))
		return false;
	JS::RootedValue value(cx);
	pVM->EnterScript(pEnvironment);
	bool bResult = true;
	// Stops at the first argument that does not convert; the call is then skipped and the error is
	// logged.
	for (size_t i = 0; i < count && bResult; ++i)
		bResult = pVM->GetJSValue(arguments.GetAt(i), &value) && values.append(value);
	JS::RootedValue result(cx);
	if (bResult)
		bResult = JS::Call(cx, JS::NullHandleValue, function, JS::HandleValueArray(values), &result);
	if (bResult && pResult)
		bResult = pVM->AddJSValue(pResult, pEnvironment, result);
	if (!bResult)
		pVM->HandleError();
	pVM->LeaveScript();
	return bResult;
}

} // namespace Vantor3D

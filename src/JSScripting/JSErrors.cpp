// Error reports, promise jobs and unhandled promise rejections.
//
// Promise jobs wait in a queue until the outermost entry into script code ends, and
// run then (running a job from inside the engine's enqueue would resume an async
// function that is still suspending). A rejection still without a handler after the
// jobs have run is logged like an uncaught exception.
#include <algorithm>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

// ---- error reports ----

namespace
{

void LogReport(JSContext* cx, const JS::ExceptionStack& exception)
{
	JS::ErrorReportBuilder report(cx);
	if (!report.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects))
	{
		JS_ClearPendingException(cx);
		Context::LogError("%s", "(an exception that cannot be described)");
		return;
	}
	// Describing the value may have run script code that threw in turn.
	JS_ClearPendingException(cx);
	const char* szMessage = report.toStringResult().c_str();
	Context::LogError("%s", szMessage ? szMessage : "(no message)");
	JSErrorReport* pReport = report.report();
	if (!pReport)
		return;
	VASSERT(!pReport->isWarning());
	if (pReport->filename)
		Context::LogError("File: %s Line: %d Column: %d", pReport->filename, static_cast<int>(pReport->lineno),
			static_cast<int>(pReport->column));
}

} // namespace

void CJSScripting::HandleError()
{
	JSContext* cx = m_cx;
	if (!cx)
		return;
	VASSERT(JS_IsExceptionPending(cx));
	JS::ExceptionStack exception(cx);
	if (!JS_IsExceptionPending(cx) || !JS::StealPendingExceptionStack(cx, &exception))
	{
		// Nothing to describe: the engine stopped the script without an exception.
		JS_ClearPendingException(cx);
		Context::LogError("%s", "The script was terminated");
		return;
	}
	LogReport(cx, exception);
}

void CJSScripting::HandleError(JS::HandleValue value, JS::HandleObject stack)
{
	JSContext* cx = m_cx;
	if (!cx)
		return;
	JS::ExceptionStack exception(cx, value, stack);
	LogReport(cx, exception);
}

// ---- the job queue ----

JSObject* CJSJobQueue::getIncumbentGlobal(JSContext* cx)
{
	return JS::CurrentGlobalOrNull(cx);
}

bool CJSJobQueue::enqueuePromiseJob(JSContext*, JS::HandleObject, JS::HandleObject job, JS::HandleObject, JS::HandleObject)
{
	m_pVM->EnqueueJob(job);
	return true;
}

void CJSJobQueue::runJobs(JSContext*)
{
	// Only the debugger asks for this; the VM runs its jobs when script entries end.
}

bool CJSJobQueue::empty() const
{
	return !m_pVM->HasPendingJobs();
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> CJSJobQueue::saveJobQueue(JSContext* cx)
{
	// Jobs are never held back for the debugger: there is nothing to save.
	auto pSaved = js::MakeUnique<CSavedJobs>();
	if (!pSaved)
		JS_ReportOutOfMemory(cx);
	return pSaved;
}

void CJSScripting::EnqueueJob(JS::HandleObject job)
{
	auto pRoot = std::make_unique<CJSRoot>();
	pRoot->Set(this, JS::ObjectValue(*job));
	m_Jobs.push_back(std::move(pRoot));
}

void CJSScripting::RunJobs()
{
	JSContext* cx = m_cx;
	JS::RootedObject job(cx);
	JS::RootedValue result(cx);
	while (!m_Jobs.empty() && !m_bClosing)
	{
		std::unique_ptr<CJSRoot> pJob = std::move(m_Jobs.front());
		m_Jobs.pop_front();
		job = pJob->GetObject();
		pJob.reset();
		if (!job)
			continue;
		JSAutoRealm realm(cx, job);
		// The job belongs to the environment whose realm it was made in.
		JS::Realm* pRealm = JS::GetObjectRealmOrNull(job);
		auto* pEnvironment = pRealm ? static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(pRealm)) : nullptr;
		EnterScript(pEnvironment);
		if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &result))
			HandleError();
		LeaveScript();
	}
}

// ---- rejections ----

void CJSScripting::TrackRejection(JS::HandleObject promise, bool handled)
{
	if (!handled)
	{
		auto pRoot = std::make_unique<CJSRoot>();
		pRoot->Set(this, JS::ObjectValue(*promise));
		m_Rejections.push_back(std::move(pRoot));
		return;
	}
	auto it = std::find_if(m_Rejections.begin(), m_Rejections.end(),
		[&](const std::unique_ptr<CJSRoot>& pRoot) { return pRoot->GetObject() == promise; });
	if (it != m_Rejections.end())
		m_Rejections.erase(it);
}

void CJSScripting::ReportRejections()
{
	JSContext* cx = m_cx;
	JS::RootedObject promise(cx);
	JS::RootedValue reason(cx);
	JS::RootedObject site(cx);
	while (!m_Rejections.empty())
	{
		promise = m_Rejections.front()->GetObject();
		m_Rejections.erase(m_Rejections.begin());
		if (!promise)
			continue;
		JSAutoRealm realm(cx, promise);
		reason = JS::GetPromiseResult(promise);
		site = JS::GetPromiseResolutionSite(promise);
		HandleError(reason, site);
	}
}

} // namespace Vantor3D

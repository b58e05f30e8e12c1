// Built-in methods of functions, generators, threads, classes, instances and weak
// references.
#include "SqNative.h"

namespace Squirrel
{

// Both are defined with the number, string, table and array methods above.
void CreateValueDelegates(CSqVM* pVM);
SqValue MakeDelegateTable(CSqVM* pVM, const tSqRegFunction* pFunctions);

// A second copy, since the other ObjToString and ObjWeakRef are static to their own file.
static SqResult ObjToString(CSqVM* pVM)
{
	return Return(pVM, pVM->ToStringValue(Arg(pVM, 0)));
}

static SqResult ObjWeakRef(CSqVM* pVM)
{
	return Return(pVM, MakeWeakRef(Arg(pVM, 0)));
}

// ---- functions ----------------------------------------------------------------------------

static SqResult CallArgs(CSqVM* pVM, bool report)
{
	SqValue function = Arg(pVM, 0);
	// The first argument after the receiver becomes this, so count includes it. f.call(obj, 1, 2)
	// has ArgCount 4 and count 3, and pushes f, obj, 1, 2. call and pcall differ only in the
	// report flag.
	int64_t count = ArgCount(pVM) - 1;	// `this` for the call, then its arguments
	if (count < 1)
		pVM->ThrowText("wrong number of parameters");
	pVM->Push(function);
	for (int64_t i = 1; i <= count; ++i)
		pVM->Push(SqValue(Arg(pVM, i)));
	return Return(pVM, pVM->CallValue(function, count, report));
}

static SqResult FuncCall(CSqVM* pVM)
{
	return CallArgs(pVM, true);
}

static SqResult FuncPCall(CSqVM* pVM)
{
	return CallArgs(pVM, false);
}

static SqResult CallArray(CSqVM* pVM, bool report)
{
	SqValue function = Arg(pVM, 0);
	// The array's first element is this and the rest are arguments; the elements are copied before
	// pushing.
	std::vector<SqValue> args = Arg(pVM, 1).As<CSqArray>()->m_Values;
	if (args.empty())
		pVM->ThrowText("wrong number of parameters");
	pVM->Push(function);
	for (const SqValue& a : args)
		pVM->Push(a);
	return Return(pVM, pVM->CallValue(function, static_cast<int64_t>(args.size()), report));
}

static SqResult FuncACall(CSqVM* pVM)
{
	return CallArray(pVM, true);
}

static SqResult FuncPACall(CSqVM* pVM)
{
	return CallArray(pVM, false);
}

static SqResult FuncBindEnv(CSqVM* pVM)
{
	const SqValue& env = Arg(pVM, 1);
	eType t = env.m_Type;
	// Only tables, classes, instances and arrays can be bound; anything else raises an error
	// naming its type.
	if (t != eType::Table && t != eType::Class && t != eType::Instance && t != eType::Array)
		pVM->ThrowFormat("cannot bind a %s as environment object", TypeName(t));
	const SqValue& self = Arg(pVM, 0);
	if (self.m_Type == eType::Closure)
	{
		// The closure is cloned and only the copy gets the weak environment reference, so the
		// receiver keeps its old one. A receiver that is not a script closure is treated as a
		// native closure.
		CSqClosure* pCopy = self.As<CSqClosure>()->Clone();
		SqValue holder(pCopy);
		pCopy->m_Env = MakeWeakRef(env);
		return Return(pVM, holder);
	}
	CSqNativeClosure* pCopy = self.As<CSqNativeClosure>()->Clone();
	SqValue holder(pCopy);
	pCopy->m_Env = MakeWeakRef(env);
	return Return(pVM, holder);
}

static SqResult FuncGetRoot(CSqVM* pVM)
{
	const SqValue& self = Arg(pVM, 0);
	// Native closures always report the VM's root table. A script closure with no root of its own
	// returns null; otherwise its weak reference is followed.
	if (self.m_Type != eType::Closure)
		return Return(pVM, pVM->m_RootTable);
	const SqValue& root = self.As<CSqClosure>()->m_Root;
	return Return(pVM, root.IsNull() ? SqValue() : root.As<CSqWeakRef>()->Get());
}

static SqResult FuncSetRoot(CSqVM* pVM)
{
	const SqValue& self = Arg(pVM, 0);
	// Native closures are skipped without an error, and no value is returned.
	if (self.m_Type == eType::Closure)
		self.As<CSqClosure>()->m_Root = MakeWeakRef(Arg(pVM, 1));
	return 0;
}

static SqResult FuncGetInfos(CSqVM* pVM)
{
	CSqShared* pShared = pVM->m_pShared;
	const SqValue& self = Arg(pVM, 0);
	CSqTable* pInfo = new CSqTable(pShared);
	SqValue holder(pInfo);
	if (self.m_Type == eType::Closure)
	{
		CSqFuncProto* pProto = self.As<CSqClosure>()->Proto();
		// For script closures, "parameters" lists "this", then the declared names, then "..." when
		// varargs; "varargs" is 1 or 0; and "defparams" is a copy of the default values.
		pInfo->NewSlot(pShared->String("native"), SqValue::Bool(false));
		pInfo->NewSlot(pShared->String("name"), pProto->m_Name);
		pInfo->NewSlot(pShared->String("src"), pProto->m_Source);
		CSqArray* pParams = new CSqArray(pShared);
		SqValue paramsHolder(pParams);
		pParams->m_Values.push_back(pShared->String("this"));
		for (const SqValue& name : pProto->m_ParamNames)
			pParams->m_Values.push_back(name);
		if (pProto->m_bVarargs)
			pParams->m_Values.push_back(pShared->String("..."));
		pInfo->NewSlot(pShared->String("parameters"), paramsHolder);
		pInfo->NewSlot(pShared->String("varargs"), SqValue::Integer(pProto->m_bVarargs ? 1 : 0));
		CSqArray* pDefaults = new CSqArray(pShared);
		SqValue defaultsHolder(pDefaults);
		pDefaults->m_Values = self.As<CSqClosure>()->m_Defaults;
		pInfo->NewSlot(pShared->String("defparams"), defaultsHolder);
	}
	else
	{
		CSqNativeClosure* pNative = self.As<CSqNativeClosure>();
		pInfo->NewSlot(pShared->String("native"), SqValue::Bool(true));
		pInfo->NewSlot(pShared->String("name"), pNative->m_Name);
		pInfo->NewSlot(pShared->String("paramscheck"), SqValue::Integer(pNative->m_iParamsCheck));
		CSqArray* pChecks = new CSqArray(pShared);
		SqValue checksHolder(pChecks);
		for (uint32_t mask : pNative->m_TypeChecks)
			pChecks->m_Values.push_back(SqValue::Integer(mask == 0xFFFFFFFF ? -1 : static_cast<int64_t>(mask)));
		pInfo->NewSlot(pShared->String("typecheck"), checksHolder);
	}
	return Return(pVM, holder);
}

static const tSqRegFunction CLOSURE_FUNCTIONS[] = {
	{"call", FuncCall, -1, "c"},
	{"pcall", FuncPCall, -1, "c"},
	{"acall", FuncACall, 2, "ca"},
	{"pacall", FuncPACall, 2, "ca"},
	{"bindenv", FuncBindEnv, 2, "c"},
	{"getroot", FuncGetRoot, 1, "c"},
	{"setroot", FuncSetRoot, 2, "ct"},
	{"getinfos", FuncGetInfos, 1, "c"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- generators ---------------------------------------------------------------------------

static SqResult GenGetStatus(CSqVM* pVM)
{
	static const char* const STATES[] = {"suspended", "running", "dead"};
	// m_State is used directly as an index: 0 is suspended, 1 running and 2 dead.
	return Return(pVM, pVM->m_pShared->String(STATES[Arg(pVM, 0).As<CSqGenerator>()->m_State]));
}

static const tSqRegFunction GENERATOR_FUNCTIONS[] = {
	{"getstatus", GenGetStatus, 1, "g"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- threads ------------------------------------------------------------------------------

const char* ThreadStatus(CSqVM* pThread)
{
	switch (pThread->m_State)
	{
	case SQ_VMSTATE_RUNNING: return "running";
	case SQ_VMSTATE_SUSPENDED: return "suspended";
	// Any state other than running or suspended is reported as idle.
	default: return "idle";
	}
}

// Runs the thread's frames from `entryDepth` until they return or suspend.
SqValue RunThread(CSqVM* pCaller, CSqVM* pThread, size_t entryDepth)
{
	// The holder keeps the thread referenced while it runs. The shared native depth is checked,
	// raised and lowered again on both the error and the normal path. On an error the thread goes
	// idle and the error is copied before its stack is cleared, then rethrown in the caller. A
	// suspended thread keeps its stack for wakeup and hands back its suspend value. On completion,
	// stack slot 0 is the result.
	SqValue holder(pThread);
	if (pCaller->m_pShared->m_iNativeDepth >= CSqVM::MAX_NATIVE_DEPTH)
		pCaller->ThrowText("Native stack overflow");
	++pCaller->m_pShared->m_iNativeDepth;
	pThread->m_State = SQ_VMSTATE_RUNNING;
	try
	{
		if (!pThread->m_Frames.empty())
			pThread->Execute(entryDepth, true);
	}
	catch (CSqException&)
	{
		--pCaller->m_pShared->m_iNativeDepth;
		pThread->m_State = SQ_VMSTATE_IDLE;
		SqValue error = pThread->m_LastError;
		pThread->ClearReferencesOfStack();
		pCaller->Throw(error);
	}
	--pCaller->m_pShared->m_iNativeDepth;
	if (pThread->m_State == SQ_VMSTATE_SUSPENDED)
	{
		SqValue value = std::move(pThread->m_SuspendValue);
		return value;
	}
	pThread->m_State = SQ_VMSTATE_IDLE;
	SqValue result = pThread->m_Stack[0];
	pThread->ClearReferencesOfStack();
	return result;
}

static CSqVM* SelfThread(CSqVM* pVM)
{
	return Arg(pVM, 0).As<CSqVM>();
}

static SqResult ThreadCall(CSqVM* pVM)
{
	CSqVM* pThread = SelfThread(pVM);
	// Only idle threads can be started. The stack is cleared, then the function, the root table as
	// this, and the arguments are pushed. The receiver's argument slot is taken by the root table,
	// so ArgCount matches the pushes: t.call(5) pushes root and 5, with argCount 2.
	if (pThread->m_State != SQ_VMSTATE_IDLE)
		pVM->ThrowText("cannot call a running thread");
	SqValue function = pThread->m_ThreadFunction;
	pThread->ClearReferencesOfStack();
	pThread->Push(function);
	pThread->Push(pThread->m_RootTable);
	for (int64_t i = 1; i < ArgCount(pVM); ++i)
		pThread->Push(Arg(pVM, i));
	int64_t argCount = ArgCount(pVM);
	if (function.m_Type == eType::Closure)
	{
		try
		{
			// If StartCall returns false, slot 0 is returned without running any frames. Otherwise
			// the new frame is marked FRAME_ROOT before RunThread runs it.
			if (!pThread->StartCall(function, 0, argCount, 0, false))
				return Return(pVM, pThread->m_Stack[0]);
		}
		catch (CSqException&)
		{
			SqValue error = pThread->m_LastError;
			pThread->ClearReferencesOfStack();
			pVM->Throw(error);
		}
		pThread->m_Frames.back().flags |= FRAME_ROOT;
		return Return(pVM, RunThread(pVM, pThread, 0));
	}
	// Non-closure functions are called straight through CallValue on the thread, and the stack is
	// cleared afterwards.
	try
	{
		SqValue result = pThread->CallValue(function, argCount, true);
		pThread->ClearReferencesOfStack();
		return Return(pVM, result);
	}
	catch (CSqException&)
	{
		SqValue error = pThread->m_LastError;
		pThread->ClearReferencesOfStack();
		pVM->Throw(error);
	}
}

static void CheckWakeable(CSqVM* pVM, CSqVM* pThread)
{
	// Only a suspended thread can be woken.
	if (pThread->m_State == SQ_VMSTATE_IDLE)
		pVM->ThrowText("cannot wakeup a idle thread");
	if (pThread->m_State == SQ_VMSTATE_RUNNING)
		pVM->ThrowText("cannot wakeup a running thread");
}

static SqResult ThreadWakeUp(CSqVM* pVM)
{
	CSqVM* pThread = SelfThread(pVM);
	CheckWakeable(pVM, pThread);
	// When a suspend target slot is set, the wakeup argument, or null, is written there before
	// resuming.
	if (pThread->m_iSuspendTarget >= 0)
		pThread->m_Stack[pThread->m_iSuspendTarget] = ArgCount(pVM) > 1 ? Arg(pVM, 1) : SqValue();
	return Return(pVM, RunThread(pVM, pThread, 0));
}

static SqResult ThreadWakeUpThrow(CSqVM* pVM)
{
	CSqVM* pThread = SelfThread(pVM);
	CheckWakeable(pVM, pThread);
	// The error is stored and flagged as pending before the thread resumes. The third argument
	// defaults to true; when it is false, an error from the run is caught and no value is
	// returned.
	bool rethrow = ArgCount(pVM) <= 2 || !IsFalse(Arg(pVM, 2));
	pThread->m_LastError = Arg(pVM, 1);
	pThread->m_bPendingThrow = true;
	if (rethrow)
		return Return(pVM, RunThread(pVM, pThread, 0));
	try
	{
		return Return(pVM, RunThread(pVM, pThread, 0));
	}
	catch (CSqException&)
	{
		return 0;
	}
}

static SqResult ThreadGetStatus(CSqVM* pVM)
{
	return Return(pVM, pVM->m_pShared->String(ThreadStatus(SelfThread(pVM))));
}

static SqResult ThreadGetStackInfos(CSqVM* pVM)
{
	CSqVM* pThread = SelfThread(pVM);
	// An idle thread returns no value; otherwise the frame info is built for the given level.
	if (pThread->m_State == SQ_VMSTATE_IDLE)
		return 0;
	return Return(pVM, StackInfos(pThread, Arg(pVM, 1).ToInteger()));
}

static const tSqRegFunction THREAD_FUNCTIONS[] = {
	{"call", ThreadCall, -1, "v"},
	{"wakeup", ThreadWakeUp, -1, "v"},
	{"wakeupthrow", ThreadWakeUpThrow, -2, "v.b"},
	{"getstatus", ThreadGetStatus, 1, "v"},
	{"getstackinfos", ThreadGetStackInfos, 2, "vn"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- classes ------------------------------------------------------------------------------

static CSqClass* SelfClass(CSqVM* pVM)
{
	return Arg(pVM, 0).As<CSqClass>();
}

static SqResult ClassGetAttributes(CSqVM* pVM)
{
	SqValue attrs;
	if (!SelfClass(pVM)->GetAttributes(Arg(pVM, 1), attrs))
		pVM->ThrowText("wrong index");
	return Return(pVM, attrs);
}

static SqResult ClassSetAttributes(CSqVM* pVM)
{
	SqValue old;
	// Returns the attributes the member had before.
	if (!SelfClass(pVM)->SetAttributes(Arg(pVM, 1), Arg(pVM, 2), old))
		pVM->ThrowText("wrong index");
	return Return(pVM, old);
}

static SqResult ClassRawGet(CSqVM* pVM)
{
	SqValue out;
	if (!SelfClass(pVM)->Get(Arg(pVM, 1), out))
		pVM->ThrowFormat("the index '%s' does not exist", pVM->DescribeForError(Arg(pVM, 1)).c_str());
	return Return(pVM, out);
}

static SqResult ClassRawSet(CSqVM* pVM)
{
	pVM->NewSlot(Arg(pVM, 0), Arg(pVM, 1), Arg(pVM, 2), false);
	return ReturnThis(pVM);
}

static SqResult ClassRawIn(CSqVM* pVM)
{
	// Looks only in m_pMembers.
	return Return(pVM, SqValue::Bool(SelfClass(pVM)->m_pMembers->Find(Arg(pVM, 1)) != nullptr));
}

static SqResult ClassInstance(CSqVM* pVM)
{
	return Return(pVM, pVM->CreateInstance(SelfClass(pVM)));
}

static SqResult ClassGetBase(CSqVM* pVM)
{
	return Return(pVM, SelfClass(pVM)->m_Base);
}

static SqResult NewMember(CSqVM* pVM, bool raw)
{
	SqValue self = Arg(pVM, 0), key = Arg(pVM, 1), value = Arg(pVM, 2);
	// The attributes (argument 3) and the static flag (argument 4) are optional; the flag is set
	// by any value that is not false.
	SqValue attrs = ArgCount(pVM) > 3 ? Arg(pVM, 3) : SqValue();
	bool isStatic = ArgCount(pVM) > 4 && !IsFalse(Arg(pVM, 4));
	CSqClass* pClass = self.As<CSqClass>();
	// For newmember, a class with an MT_NEWMEMBER metamethod hands the whole insertion to it as
	// (key, value, attrs, isStatic) and returns nothing. rawnewmember never does this.
	if (!raw && !pClass->m_MetaMethods[MT_NEWMEMBER].IsNull())
	{
		CallWith(pVM, pClass->m_MetaMethods[MT_NEWMEMBER], self, {key, value, attrs, SqValue::Bool(isStatic)});
		return 0;
	}
	if (key.IsNull())
		pVM->ThrowText("null cannot be used as index");
	std::string error;
	if (!pClass->NewSlot(pVM->m_pShared, key, value, isStatic, error))
		pVM->ThrowText(error);
	// Attributes are stored only when given, and the previous ones are discarded.
	if (!attrs.IsNull())
	{
		SqValue old;
		pClass->SetAttributes(key, attrs, old);
	}
	return 0;
}

static SqResult ClassNewMember(CSqVM* pVM)
{
	return NewMember(pVM, false);
}

static SqResult ClassRawNewMember(CSqVM* pVM)
{
	return NewMember(pVM, true);
}

static const tSqRegFunction CLASS_FUNCTIONS[] = {
	{"getattributes", ClassGetAttributes, 2, "y."},
	{"setattributes", ClassSetAttributes, 3, "y.."},
	{"rawget", ClassRawGet, 2, "y"},
	{"rawset", ClassRawSet, 3, "y"},
	{"rawin", ClassRawIn, 2, "y"},
	{"instance", ClassInstance, 1, "y"},
	{"getbase", ClassGetBase, 1, "y"},
	{"newmember", ClassNewMember, -3, "y"},
	{"rawnewmember", ClassRawNewMember, -3, "y"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- instances ----------------------------------------------------------------------------

static SqResult InstanceGetClass(CSqVM* pVM)
{
	return Return(pVM, Arg(pVM, 0).As<CSqInstance>()->m_Class);
}

static SqResult InstanceRawGet(CSqVM* pVM)
{
	SqValue out;
	pVM->Get(Arg(pVM, 0), Arg(pVM, 1), out, true, false, true);
	return Return(pVM, out);
}

static SqResult InstanceRawSet(CSqVM* pVM)
{
	pVM->Set(Arg(pVM, 0), Arg(pVM, 1), Arg(pVM, 2), true, false);
	return ReturnThis(pVM);
}

static SqResult InstanceRawIn(CSqVM* pVM)
{
	// In takes the key first and the instance second.
	return Return(pVM, SqValue::Bool(pVM->In(Arg(pVM, 1), Arg(pVM, 0))));
}

static const tSqRegFunction INSTANCE_FUNCTIONS[] = {
	{"getclass", InstanceGetClass, 1, "x"},
	{"rawget", InstanceRawGet, 2, "x"},
	{"rawset", InstanceRawSet, 3, "x"},
	{"rawin", InstanceRawIn, 2, "x"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- weak references ------------------------------------------------------------------------

static SqResult WeakRefRef(CSqVM* pVM)
{
	return Return(pVM, Arg(pVM, 0).As<CSqWeakRef>()->Get());
}

static const tSqRegFunction WEAKREF_FUNCTIONS[] = {
	{"ref", WeakRefRef, 1, "r"},
	{"weakref", ObjWeakRef, 1, nullptr},
	{"tostring", ObjToString, 1, "."},
	{nullptr, nullptr, 0, nullptr},
};

void CreateDefaultDelegates(CSqVM* pVM)
{
	// The value delegates are made first, then six more tables, filling all ten shared delegate
	// slots in one call.
	CreateValueDelegates(pVM);
	CSqShared* pShared = pVM->m_pShared;
	pShared->m_ClosureDelegate = MakeDelegateTable(pVM, CLOSURE_FUNCTIONS);
	pShared->m_GeneratorDelegate = MakeDelegateTable(pVM, GENERATOR_FUNCTIONS);
	pShared->m_ThreadDelegate = MakeDelegateTable(pVM, THREAD_FUNCTIONS);
	pShared->m_ClassDelegate = MakeDelegateTable(pVM, CLASS_FUNCTIONS);
	pShared->m_InstanceDelegate = MakeDelegateTable(pVM, INSTANCE_FUNCTIONS);
	pShared->m_WeakRefDelegate = MakeDelegateTable(pVM, WEAKREF_FUNCTIONS);
}

} // namespace Squirrel

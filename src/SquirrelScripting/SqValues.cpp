// Values between Squirrel and argument values, strong references, and Squirrel
// closures held by native code.
#include <algorithm>
#include <climits>
#include <cstring>

#include "SqBinding.h"

namespace Vantor3D
{

using namespace Squirrel;

// ---- CSqStrongReference ----

void CSqStrongReference::Set(CSqScripting* pVM, CSqVM* v, SqInteger index)
{
	// The value is taken first and the old one let go afterwards. Link puts this reference at the
	// front of the VM's list, where the VM's destructor finds it.
	CSqObjectRef object = GetStackObject(v, index);
	Release();
	m_Object = object;
	Link(pVM);
}

void CSqStrongReference::SetFrom(const CSqStrongReference& other)
{
	// Assigning a reference to itself would release the value before copying it.
	if (&other == this)
		return;
	Release();
	// An unlinked source leaves this reference empty.
	if (!other.m_pVM)
		return;
	m_Object = other.m_Object;
	Link(other.m_pVM);
}

void CSqStrongReference::Release()
{
	// An unlinked reference holds no value.
	if (!m_pVM)
		return;
	Unlink();
	m_Object.Reset();
}

void CSqStrongReference::Push(CSqVM* v) const
{
	// An unlinked reference, such as one the VM's destructor has cut off, pushes null.
	if (m_pVM)
		PushObject(v, m_Object);
	else
		PushNull(v);
}

void CSqStrongReference::Link(CSqScripting* pVM)
{
	m_pVM = pVM;
	pVM->m_References.PushFront(this);
}

void CSqStrongReference::Unlink()
{
	if (m_pVM)
		m_pVM->m_References.Remove(this);
	m_pVM = nullptr;
}

// ---- CArgumentSqRef ----

bool CArgumentSqRef::Read(Stream*)
{
	// A Squirrel value cannot be read from a stream.
	return false;
}

CArgument* CArgumentSqRef::Clone() const
{
	auto* pClone = new CArgumentSqRef();
	// The clone refers to the same Squirrel value and is linked into the same VM.
	pClone->m_Reference.SetFrom(m_Reference);
	return pClone;
}

// ---- CSqFunction ----

CSqFunction::CSqFunction(CSqScripting* pVM, CSqScriptEnvironment* pEnvironment, CSqVM* v, SqInteger index)
	: CFunction(pVM->GetScripting()), m_pEnvironment(pEnvironment)
{
	// The hold keeps the environment object alive for as long as this function exists.
	if (m_pEnvironment)
		m_pEnvironment->AddHold();
	m_Closure.Set(pVM, v, index);
}

CSqFunction::~CSqFunction()
{
	m_Closure.Release();
	if (m_pEnvironment)
		m_pEnvironment->ReleaseHold();
}

bool CSqFunction::Call(const CArguments& arguments, CReturnValue* pResult)
{
	CSqScripting* pVM = m_Closure.GetVM();
	// A function outliving its resource's environment is not run any more.
	if (!pVM || !m_pEnvironment || m_pEnvironment->IsDestroyed() || !m_pEnvironment->IsValid())
		return false;
	// Keeps this function alive for the whole call, even if the script drops the last other
	// reference to it.
	Strong<CSqFunction> pHold(this);
	CSqScriptEnvironment* pEnvironment = m_pEnvironment;
	CSqVM* t = pEnvironment->GetThread();
	// The thread's stack height is restored after the call, whatever the call pushed.
	SqInteger top = GetTop(t);
	pVM->PushScriptEnvironment(pEnvironment);
	m_Closure.Push(t);
	pEnvironment->PushRootTable(t);
	size_t count = arguments.GetArrayCount();
	for (size_t i = 0; i < count; ++i)
		pVM->PushArgument(arguments.GetAt(i), t);
	// The argument count includes the root table passed as `this`, so two arguments make a call
	// with 3.
	bool bResult = Squirrel::Call(t, static_cast<SqInteger>(count) + 1, pResult != nullptr, true);
	if (bResult && pResult)
		pVM->AddArgument(pResult, t, -1);
	SetTop(t, top);
	pVM->PopScriptEnvironment();
	return bResult;
}

// ---- argument value → Squirrel ----

namespace
{

// Free variables: the VM's call-through function, the CFunction and its instance,
// which keeps the function alive.
SqResult SquirrelCallThrough(CSqVM* v)
{
	// The stack holds 1 the receiver, 2 to top - 3 the arguments, then the call-through function,
	// the CFunction and, at top, its instance.
	SqInteger top = GetTop(v);
	void* pFunction = nullptr;
	void* pUserData = nullptr;
	GetUserPointer(v, top - 2, pFunction);
	GetUserPointer(v, top - 1, pUserData);
	return CSqScripting::FromVM(v)->CallNative(v, static_cast<const ScriptFunction*>(pFunction), pUserData, nullptr, 2,
		top - 3);
}

// The Squirrel half of the walk over an argument tree: every value becomes one value
// pushed on the stack.
class CSqValueWriter
{
public:
	CSqValueWriter(CSqScripting* pVM, CSqVM* v) : m_pVM(pVM), m_v(v) {}

	bool Missing() { return PushNil(); }
	bool Nil() { return PushNil(); }
	bool Undefined() { return PushNil(); }
	bool Boolean(bool value)
	{
		PushBool(m_v, value);
		return true;
	}
	bool String(const char* text, size_t length)
	{
		PushString(m_v, text, length);
		return true;
	}
	bool Bytes(const uint8_t* pData, size_t length)
	{
		// A blob that cannot be made becomes null, so the stack still gains exactly one value.
		void* pBlob = CreateBlob(m_v, static_cast<SqInteger>(length));
		if (!pBlob)
			return PushNil();
		if (length)
			memcpy(pBlob, pData, length);
		return true;
	}
	bool Integer(int32_t value)
	{
		PushInteger(m_v, value);
		return true;
	}
	bool LongInteger(int64_t value)
	{
		PushInteger(m_v, value);
		return true;
	}
	bool Number(double value)
	{
		PushFloat(m_v, static_cast<SqFloat>(value));
		return true;
	}
	bool Object(CBaseObject* pObject)
	{
		CSqScriptReference::PushReferenceable(pObject, m_v);
		return true;
	}
	bool NullObject() { return PushNil(); }
	bool Unconstructed() { return PushNil(); }
	bool Function(CFunction* pFunction)
	{
		// The three free variables are the call-through function, the CFunction, and its Squirrel
		// instance, which holds a reference to it.
		PushUserPointer(m_v, &m_pVM->m_CallFunction);
		PushUserPointer(m_v, pFunction);
		CSqScriptReference::PushReferenceable(pFunction, m_v);
		// A function without an instance cannot be kept alive, so the three values are removed and
		// null takes their place.
		if (GetType(m_v, -1) == SQOT_NULL)
		{
			Pop(m_v, 3);
			return PushNil();
		}
		NewClosure(m_v, SquirrelCallThrough, 3);
		return true;
	}
	bool NullFunction() { return PushNil(); }
	bool Array(const CArgumentArray* pArray, CValueWalk& walk)
	{
		size_t count = pArray->GetArrayCount();
		// Each element is written on top, and ArrayAppend moves it into the array below.
		NewArray(m_v, 0);
		for (size_t i = 0; i < count; ++i)
		{
			WriteArgument(*this, pArray->GetAt(i), walk, m_pVM->GetScripting());
			ArrayAppend(m_v, -2);
		}
		return true;
	}
	bool Map(const CArgumentMap* pMap, CValueWalk& walk)
	{
		NewTable(m_v);
		for (const auto& entry : pMap->GetMap())
		{
			// The key and the value are pushed above the table, which NewSlot at -3 fills.
			PushString(m_v, entry.first.data(), entry.first.size());
			WriteArgument(*this, entry.second, walk, m_pVM->GetScripting());
			NewSlot(m_v, -3, false);
		}
		return true;
	}
	bool Cut() { return PushNil(); }
	// References to Squirrel values and the kinds of other languages have no Squirrel form.
	bool Foreign(const CArgument*) { return PushNil(); }

private:
	bool PushNil()
	{
		PushNull(m_v);
		return true;
	}

	CSqScripting* m_pVM;
	CSqVM* m_v;
};

} // namespace

void CSqScripting::PushArgument(const CArgument* pArgument, CSqVM* v)
{
	CSqValueWriter writer(this, v);
	CValueWalk walk;
	WriteArgument(writer, pArgument, walk, m_pScripting);
}

// ---- Squirrel → argument value ----

CArgument* CSqScripting::CreateArgument(CSqVM* v, SqInteger index)
{
	CValueWalk walk;
	return Convert(v, index, walk);
}

void CSqScripting::AddArgument(CArgumentArray* pArray, CSqVM* v, SqInteger index)
{
	pArray->AddAndOwn(CreateArgument(v, index));
}

void CSqScripting::SetArgument(CArgumentArray* pArray, size_t position, CSqVM* v, SqInteger index)
{
	// Positions are set in order from 0, so a list from the pool is overwritten front to back.
	if (position < pArray->GetArrayCount())
	{
		// Values left here passed IsRecyclable; one that someone took since is replaced.
		CArgument* pOld = pArray->GetAt(position);
		// A reference count of 1 means only this list holds the value, so it can be changed in
		// place.
		if (pOld->GetRefCount() == 1)
		{
			uint8_t ucType = pOld->GetType();
			switch (GetType(v, index))
			{
			case SQOT_FLOAT:
				if (ucType == ARGUMENT_FLOAT)
				{
					SqFloat value = 0;
					GetFloat(v, index, value);
					static_cast<CArgumentFloat*>(pOld)->SetValue(value);
					return;
				}
				break;
			case SQOT_INTEGER:
				if (ucType == ARGUMENT_INTEGER)
				{
					SqInteger value = 0;
					GetInteger(v, index, value);
					// As Convert: 2147483647 itself travels as a 64-bit integer.
					if (value >= INT32_MIN && value < INT32_MAX)
					{
						static_cast<CArgumentInteger*>(pOld)->SetValue(static_cast<int32_t>(value));
						return;
					}
				}
				break;
			case SQOT_BOOL:
				if (ucType == ARGUMENT_BOOLEAN)
				{
					bool value = false;
					GetBool(v, index, value);
					static_cast<CArgumentBoolean*>(pOld)->SetValue(value);
					return;
				}
				break;
			default:
				break;
			}
		}
		// A value of another kind cuts the list at this position. For example, if a string sits at
		// 0 and an integer arrives, the list becomes empty, AddArgument appends the integer at 0,
		// and later positions are appended after it.
		pArray->Resize(position);
	}
	AddArgument(pArray, v, index);
}

CArgument* CSqScripting::Convert(CSqVM* v, SqInteger index, CValueWalk& walk)
{
	// A walk that takes no more values gives undefined.
	if (!walk.TakeValue())
		return CArgument::Create(ARGUMENT_UNDEFINED);
	if (index < 0)
		index = GetTop(v) + index + 1;
	switch (GetType(v, index))
	{
	case SQOT_NULL:
		return new CArgument();
	case SQOT_BOOL:
	{
		bool value = false;
		GetBool(v, index, value);
		return m_ArgumentPool.NewValue<CArgumentBoolean>(ARGUMENT_BOOLEAN, value);
	}
	case SQOT_INTEGER:
	{
		SqInteger value = 0;
		GetInteger(v, index, value);
		// 2147483647 itself travels as a 64-bit integer.
		if (value >= INT32_MIN && value < INT32_MAX)
			return m_ArgumentPool.NewValue<CArgumentInteger>(ARGUMENT_INTEGER, static_cast<int32_t>(value));
		return m_ArgumentPool.NewValue<CArgumentLongInteger>(ARGUMENT_LONGINTEGER, static_cast<int64_t>(value));
	}
	case SQOT_FLOAT:
	{
		SqFloat value = 0;
		GetFloat(v, index, value);
		return m_ArgumentPool.NewValue<CArgumentFloat>(ARGUMENT_FLOAT, value);
	}
	case SQOT_STRING:
	{
		const char* szText = nullptr;
		size_t length = 0;
		GetString(v, index, szText, length);
		if (auto* pString = m_ArgumentPool.Recycle<CArgumentString>(ARGUMENT_STRING))
		{
			pString->SetString(szText, length);
			return pString;
		}
		return new CArgumentString(szText, length);
	}
	case SQOT_ARRAY:
	{
		CSqObjectRef array = GetStackObject(v, index);
		// An array the walk refuses to enter gives undefined.
		if (!walk.Enter(array.GetIdentity()))
			return CArgument::Create(ARGUMENT_UNDEFINED);
		SqInteger length = GetSize(v, index);
		// Reserves no more slots than the remaining budget.
		auto* pArray = new CArgumentArray(static_cast<size_t>(std::min<SqInteger>(length, static_cast<SqInteger>(walk.GetBudget()))));
		for (SqInteger i = 0; i < length && walk.GetBudget() > 0; ++i)
		{
			PushInteger(v, i);
			// A failed read ends the array early, keeping the elements read so far.
			if (!RawGet(v, index))
				break;
			// Each element is converted from the top of the stack and then popped.
			pArray->AddAndOwn(Convert(v, GetTop(v), walk));
			Pop(v, 1);
		}
		walk.Leave();
		return pArray;
	}
	case SQOT_CLOSURE:
	{
		auto* pFunction = new CSqFunction(this, GetCurrentEnvironment(), v, index);
		auto* pArgument = new CArgumentFunction(pFunction);
		pFunction->Release();
		return pArgument;
	}
	case SQOT_INSTANCE:
	{
		void* pData = nullptr;
		SqInteger size = 0;
		// A blob becomes bytes. An engine instance becomes its object, or a nil argument once its
		// object is gone. Any other instance stays a reference to the Squirrel value.
		if (GetBlob(v, index, pData, size))
			return new CArgumentBytes(static_cast<const uint8_t*>(pData), static_cast<size_t>(size));
		void* pTypeTag = nullptr;
		if (GetTypeTag(v, index, pTypeTag) && IsEngineType(pTypeTag))
		{
			CBaseObject* pObject = GetObject(v, index);
			return pObject ? Reflection::ToArgument(pObject, m_pScripting) : new CArgument();
		}
		return new CArgumentSqRef(this, v, index);
	}
	case SQOT_NATIVECLOSURE:
	{
		// One of our call-through closures stands for a function of native code or another
		// language: hand that function back itself instead of a reference to the wrapper.
		void* pCallFunction = nullptr;
		void* pFunction = nullptr;
		if (GetNativeFunction(v, index) == SquirrelCallThrough && PushFreeVariable(v, index, 0))
		{
			GetUserPointer(v, -1, pCallFunction);
			Pop(v, 1);
			if (pCallFunction == &m_CallFunction && PushFreeVariable(v, index, 1))
			{
				GetUserPointer(v, -1, pFunction);
				Pop(v, 1);
			}
		}
		if (pFunction)
			return new CArgumentFunction(static_cast<CFunction*>(pFunction));
		return new CArgumentSqRef(this, v, index);
	}
	default:
		// Tables, classes and the remaining kinds stay references to the Squirrel value.
		return new CArgumentSqRef(this, v, index);
	}
}

} // namespace Vantor3D

// Generic services over reflected objects: construction, conversion to argument
// values and the clone, move and to-string hooks for native callers.
#include "Engine/VantorNative.h"

#include <new>

#include "Engine/VantorLog.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{
namespace Reflection
{

namespace
{

// The object of the first result, or null when there is none.
CBaseObject* FirstObject(const CNativeState& state)
{
	// GetReturnArgument may give null or a non-object result; both map to null.
	CArgument* pResult = state.m_RVal.GetReturnArgument();
	return pResult && pResult->IsObject() ? pResult->ToObject() : nullptr;
}

ReflectedClass* GetClassOf(CBaseObject* pObject)
{
	// A null object and an object without a reflected class both set the same error.
	ReflectedClass* pClass = pObject ? pObject->GetReflectedClass() : nullptr;
	if (!pClass)
		SetError("Class not part of reflection");
	return pClass;
}

// A box of the well-known class becomes the plain value it holds.
template<class TValue, class TArgument>
CArgument* Unbox(CBaseObject* pObject, ReflectedClass* pClass, ReflectedClass* pBoxClass)
{
	// IsA lets subclasses of the box class match too; the dynamic_cast then confirms the object
	// really stores a TValue before that value is copied into a new argument.
	if (!pClass->IsA(pBoxClass))
		return nullptr;
	auto* pBox = dynamic_cast<CObjectValue<TValue>*>(pObject);
	return pBox ? new TArgument(pBox->m_Value) : nullptr;
}

} // namespace

CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass)
{
	return Construct(pScripting, pClass, nullptr);
}

// The constructor runs with no 'this' and the given arguments, or an empty list when pArguments is
// null. On success the object comes back with one added reference that the caller holds.
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass, CArgumentArray* pArguments)
{
	if (!pClass || !pClass->HasConstructor())
	{
		SetError("Class is not constructable");
		return nullptr;
	}
	CArguments none;
	CNativeState state(pScripting, nullptr, pArguments ? pArguments : &none);
	// When the constructor callback fails, null comes back without any further error set here.
	if (!pClass->m_Constructor.m_Function.Call(&state, static_cast<int>(state.GetArgumentCount()), pClass->m_Constructor.m_pUserData))
		return nullptr;

	CArgument* pResult = state.m_RVal.GetReturnArgument();
	if (!pResult || pResult->IsNull())
	{
		SetError("Constructor didn't return anything");
		return nullptr;
	}
	if (!pResult->IsObject())
	{
		SetError("Constructor didn't return object");
		return nullptr;
	}
	CBaseObject* pObject = pResult->ToObject();
	if (!pObject)
	{
		SetError("Constructor returned null");
		return nullptr;
	}
	// The reference is taken here because the only other holder in this function is the state's
	// return value, which goes away with state.
	pObject->AddRef();
	return pObject;
}

CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting)
{
	// A null object becomes a null argument rather than a failure.
	if (!pObject)
		return CArgument::Create(nullptr);
	ReflectedClass* pClass = pObject->GetReflectedClass();
	// Boxes are only unpacked when a scripting hub is given, since the well-known classes are read
	// from its global namespace; the matrix class is tried before Vec3 and Vec2.
	if (pClass && pScripting)
	{
		const ReflectedNamespace& global = pScripting->m_Global;
		if (CArgument* p = Unbox<CMatrix4x4, CArgumentMatrix4x4>(pObject, pClass, global.m_pMatrixClass))
			return p;
		if (CArgument* p = Unbox<CVector3D, CArgumentVector3D>(pObject, pClass, global.m_pVector3DClass))
			return p;
		if (CArgument* p = Unbox<CVector2D, CArgumentVector2D>(pObject, pClass, global.m_pVector2DClass))
			return p;
	}
	// Any other object, or any object when no hub is given, goes through its own CreateArgument.
	return pObject->CreateArgument();
}

CBaseObject* Clone(CScripting* pScripting, CBaseObject* pObject)
{
	ReflectedClass* pClass = GetClassOf(pObject);
	if (!pClass)
		return nullptr;
	if (!pClass->m_Clone.m_Function.CanCall())
	{
		SetError("Class is not cloneable");
		return nullptr;
	}
	CArguments none;
	// The clone hook gets no arguments; the object to copy is passed as 'this'.
	CNativeState state(pScripting, nullptr, &none);
	state.SetThis(pObject);
	if (!pClass->m_Clone.m_Function.Call(&state, 0, pClass->m_Clone.m_pUserData))
		return nullptr;
	CBaseObject* pClone = FirstObject(state);
	if (!pClone)
	{
		SetError("Clone didn't return anything");
		return nullptr;
	}
	// As with Construct, the returned clone carries a reference for the caller.
	pClone->AddRef();
	return pClone;
}

bool Move(CScripting* pScripting, CBaseObject* pTarget, CBaseObject* pSource)
{
	// Moving an object onto itself is refused before any class lookup, so a null target with a
	// null source fails here too.
	if (pTarget == pSource)
	{
		SetError("Cannot move to same place");
		return false;
	}
	// The hook comes from the target's class; the source is passed as the single argument with the
	// target as 'this'.
	ReflectedClass* pClass = GetClassOf(pTarget);
	if (!pClass)
		return false;
	if (!pClass->m_Move.m_Function.CanCall())
	{
		SetError("Class is not movable");
		return false;
	}
	CArguments arguments;
	arguments.AddObject(pSource);
	CNativeState state(pScripting, nullptr, &arguments);
	state.SetThis(pTarget);
	return pClass->m_Move.m_Function.Call(&state, 1, pClass->m_Move.m_pUserData);
}

bool ToString(CScripting* pScripting, CBaseObject* pObject, std::string& out)
{
	ReflectedClass* pClass = GetClassOf(pObject);
	if (!pClass)
		return false;
	if (!pClass->m_ToString.m_Function.CanCall())
	{
		SetError("Class doesn't implement ToString");
		return false;
	}
	CArguments none;
	CNativeState state(pScripting, nullptr, &none);
	state.SetThis(pObject);
	if (!pClass->m_ToString.m_Function.Call(&state, 0, pClass->m_ToString.m_pUserData))
		return false;
	CArgument* pResult = state.m_RVal.GetReturnArgument();
	if (!pResult)
	{
		SetError("ToString didn't return anything");
		return false;
	}
	if (!pResult->IsString())
	{
		SetError("ToString didn't return a string");
		return false;
	}
	// Copying with the reported length keeps embedded zero bytes, and an allocation failure
	// becomes an error result instead of an exception escaping to the native caller.
	size_t length = 0;
	const char* szText = pResult->ToString(&length);
	try
	{
		out.assign(szText, length);
	}
	catch (const std::bad_alloc&)
	{
		SetError("Out of memory.");
		return false;
	}
	return true;
}

} // namespace Reflection
} // namespace Vantor3D

// The walk over the reflection tree that gives every class a record in one VM.
#include "Engine/VantorBinding.h"

namespace Vantor3D
{

bool CBindingVM::DefineClassTree(ReflectedNamespace* pNamespace)
{
	for (const std::unique_ptr<ReflectedClass>& pClass : pNamespace->m_Classes)
	{
		if (!DefineClassAndParents(pClass.get()))
			return false;
	}
	for (const std::unique_ptr<ReflectedNamespace>& pChild : pNamespace->m_Namespaces)
	{
		if (!DefineClassTree(pChild.get()))
			return false;
	}
	return true;
}

bool CBindingVM::DefineClassAndParents(ReflectedClass* pClass)
{
	if (GetClassRecord(pClass))
		return true;
	void* pParentRecord = nullptr;
	if (ReflectedClass* pParent = pClass->GetParent())
	{
		// A parent registered in a namespace visited later is defined on the spot.
		if (!DefineClassAndParents(pParent))
			return false;
		pParentRecord = GetClassRecord(pParent);
		VASSERT(pParentRecord);
		if (!pParentRecord)
			return false;
	}
	return DefineClassRecord(pClass, pParentRecord);
}

} // namespace Vantor3D

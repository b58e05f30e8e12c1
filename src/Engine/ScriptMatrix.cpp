// The Matrix4x4 script class. Points are row vectors multiplied on the left, so a
// translation lives in the fourth row.
#include <cmath>

#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "ScriptClasses.h"

namespace Vantor3D
{

namespace
{

using CMatrixValue = CObjectValue<CMatrix4x4>;

// Row-by-column product a times b; with row vectors a point is transformed by a first and then by
// b.
CMatrix4x4 Multiply(const CMatrix4x4& a, const CMatrix4x4& b)
{
	CMatrix4x4 result;
	for (int r = 0; r < 4; ++r)
	{
		for (int c = 0; c < 4; ++c)
		{
			float fSum = 0.0f;
			for (int k = 0; k < 4; ++k)
				fSum += a.m[r][k] * b.m[k][c];
			result.m[r][c] = fSum;
		}
	}
	return result;
}

// Example: at an angle of pi/2 the point (0,1,0) picks out row 1, giving (0,0,1), so Y turns
// toward Z.
CMatrix4x4 RotationX(float fAngle)
{
	CMatrix4x4 mat = CMatrix4x4::Identity();
	mat.m[1][1] = std::cos(fAngle);
	mat.m[1][2] = std::sin(fAngle);
	mat.m[2][1] = -std::sin(fAngle);
	mat.m[2][2] = std::cos(fAngle);
	return mat;
}

// Example: at pi/2 the point (1,0,0) picks out row 0, giving (0,0,-1).
CMatrix4x4 RotationY(float fAngle)
{
	CMatrix4x4 mat = CMatrix4x4::Identity();
	mat.m[0][0] = std::cos(fAngle);
	mat.m[0][2] = -std::sin(fAngle);
	mat.m[2][0] = std::sin(fAngle);
	mat.m[2][2] = std::cos(fAngle);
	return mat;
}

// Example: at pi/2 the point (1,0,0) picks out row 0, giving (0,1,0).
CMatrix4x4 RotationZ(float fAngle)
{
	CMatrix4x4 mat = CMatrix4x4::Identity();
	mat.m[0][0] = std::cos(fAngle);
	mat.m[0][1] = std::sin(fAngle);
	mat.m[1][0] = -std::sin(fAngle);
	mat.m[1][1] = std::cos(fAngle);
	return mat;
}

// The determinant of the 3x3 minor that leaves out row `skipRow` and column `skipColumn`.
float Minor(const CMatrix4x4& mat, int skipRow, int skipColumn)
{
	float rgMinor[3][3];
	// mr and mc advance only on kept rows and columns, packing the nine remaining elements into
	// rgMinor; its determinant is then expanded along its first row.
	for (int r = 0, mr = 0; r < 4; ++r)
	{
		if (r == skipRow)
			continue;
		for (int c = 0, mc = 0; c < 4; ++c)
		{
			if (c == skipColumn)
				continue;
			rgMinor[mr][mc++] = mat.m[r][c];
		}
		++mr;
	}
	return rgMinor[0][0] * (rgMinor[1][1] * rgMinor[2][2] - rgMinor[1][2] * rgMinor[2][1])
		- rgMinor[0][1] * (rgMinor[1][0] * rgMinor[2][2] - rgMinor[1][2] * rgMinor[2][0])
		+ rgMinor[0][2] * (rgMinor[1][0] * rgMinor[2][1] - rgMinor[1][1] * rgMinor[2][0]);
}

// Adjugate over determinant; a singular matrix gives non-finite elements.
CMatrix4x4 Inverse(const CMatrix4x4& mat)
{
	// Cofactors carry the checkerboard sign, the determinant is expanded along row 0, and the
	// adjugate is the transposed cofactor matrix, hence rgCofactor[c][r]. Example: diag(2,2,2,1)
	// has cofactor[0][0] = 4 and determinant 8, so its inverse is diag(0.5,0.5,0.5,1).
	float rgCofactor[4][4];
	for (int r = 0; r < 4; ++r)
	{
		for (int c = 0; c < 4; ++c)
			rgCofactor[r][c] = ((r + c) % 2 ? -1.0f : 1.0f) * Minor(mat, r, c);
	}
	float fDeterminant = 0.0f;
	for (int c = 0; c < 4; ++c)
		fDeterminant += mat.m[0][c] * rgCofactor[0][c];
	CMatrix4x4 result;
	for (int r = 0; r < 4; ++r)
	{
		for (int c = 0; c < 4; ++c)
			result.m[r][c] = rgCofactor[c][r] / fDeterminant;
	}
	return result;
}

// Members are registered with their class as user data.
CMatrixValue* GetThisMatrix(CNativeState* pState, void* pUserData)
{
	CMatrixValue* pThis = nullptr;
	// Null when 'this' is not an object of the class passed as user data.
	if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
		return nullptr;
	return pThis;
}

// Accepts only 0 to iLimit-1; element indices use a limit of 16 and rows a limit of 4.
bool CheckIndex(CNativeState* pState, size_t i, int iLimit, int& out)
{
	if (!pState->CheckNumber(i, out))
		return false;
	if (out < 0 || out >= iLimit)
		return pState->Error("invalid index");
	return true;
}

bool FunctionMatrixConstruct(CNativeState* pState, int, void* pUserData)
{
	// The user data is the class, so the new identity matrix is tagged with it.
	auto pValue = Strong<CMatrixValue>::Adopt(new CMatrixValue(static_cast<ReflectedClass*>(pUserData), CMatrix4x4::Identity()));
	pState->ReturnObject(pValue);
	return true;
}

template<int ROW, int COLUMN>
bool FunctionMatrixGetElement(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(pThis->m_Value.m[ROW][COLUMN]);
	return true;
}

template<int ROW, int COLUMN>
bool FunctionMatrixSetElement(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	float fValue;
	if (!pThis || !pState->CheckNumber(0, fValue))
		return false;
	// ROW and COLUMN are fixed per instantiation, so each mNN property gets its own accessor pair.
	pThis->m_Value.m[ROW][COLUMN] = fValue;
	return true;
}

bool FunctionMatrixSetIdentity(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	if (!pThis)
		return false;
	pThis->m_Value.SetIdentity();
	return true;
}

bool FunctionMatrixSetTranslate(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CVector3D v;
	if (!pThis || !pState->CheckVector3D(0, v))
		return false;
	// The offset goes in row 3, as row vectors need: (1,2,3) under offset (5,0,0) becomes (6,2,3).
	CMatrix4x4 mat = CMatrix4x4::Identity();
	mat.m[3][0] = v.x;
	mat.m[3][1] = v.y;
	mat.m[3][2] = v.z;
	pThis->m_Value = mat;
	return true;
}

bool FunctionMatrixSetScale(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CVector3D v;
	if (!pThis || !pState->CheckVector3D(0, v))
		return false;
	// Only the diagonal is written; the other elements are whatever CMatrix4x4's default
	// construction gives.
	CMatrix4x4 mat;
	mat.m[0][0] = v.x;
	mat.m[1][1] = v.y;
	mat.m[2][2] = v.z;
	mat.m[3][3] = 1.0f;
	pThis->m_Value = mat;
	return true;
}

template<CMatrix4x4 (*ROTATION)(float)>
bool FunctionMatrixSetRotateAxis(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	float fAngle;
	if (!pThis || !pState->CheckNumber(0, fAngle))
		return false;
	pThis->m_Value = ROTATION(fAngle);
	return true;
}

bool FunctionMatrixSetRotate(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CVector3D v;
	if (!pThis || !pState->CheckVector3D(0, v))
		return false;
	// With row vectors X times Y times Z applies the X rotation first, then Y, then Z.
	pThis->m_Value = Multiply(Multiply(RotationX(v.x), RotationY(v.y)), RotationZ(v.z));
	return true;
}

// Multiplies every matrix argument from `first` on into `mat`, in order.
bool MultiplyArguments(CNativeState* pState, size_t first, CMatrix4x4& mat)
{
	// Each factor is appended on the right, so the matrices act on points in argument order.
	for (size_t i = first; i < pState->GetArgumentCount(); ++i)
	{
		CMatrix4x4 factor;
		if (!pState->CheckMatrix4x4(i, factor))
			return false;
		mat = Multiply(mat, factor);
	}
	return true;
}

bool FunctionMatrixSetMultiply(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CMatrix4x4 first, second;
	// Arguments 0 and 1 are checked up front so fewer than two matrices fail; the loop then starts
	// at index 1 and multiplies in the second and any further ones, so setMultiply(A, B, C) stores
	// A times B times C.
	if (!pThis || !pState->CheckMatrix4x4(0, first) || !pState->CheckMatrix4x4(1, second))
		return false;
	CMatrix4x4 mat = first;
	if (!MultiplyArguments(pState, 1, mat))
		return false;
	pThis->m_Value = mat;
	return true;
}

bool FunctionMatrixMultiply(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CMatrix4x4 first;
	// Checking the first argument requires at least one matrix; the loop then starts at index 0 on
	// top of the current value, so multiply(B, C) turns M into M times B times C.
	if (!pThis || !pState->CheckMatrix4x4(0, first))
		return false;
	CMatrix4x4 mat = pThis->m_Value;
	if (!MultiplyArguments(pState, 0, mat))
		return false;
	pThis->m_Value = mat;
	return true;
}

bool FunctionMatrixSetInverse(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CMatrix4x4 mat;
	if (!pThis || !pState->CheckMatrix4x4(0, mat))
		return false;
	// The argument is copied into mat before the inverse is stored, so passing this matrix itself
	// works.
	pThis->m_Value = Inverse(mat);
	return true;
}

bool FunctionMatrixTransformCoordinate(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	CVector3D v;
	if (!pThis || !pState->CheckVector3D(0, v))
		return false;
	// The point gets w = 1 so row 3 adds the translation; only the first three columns are summed,
	// so column 3 is ignored and nothing is divided by w.
	const float rgPoint[4] = {v.x, v.y, v.z, 1.0f};
	float rgResult[3];
	for (int c = 0; c < 3; ++c)
	{
		float fSum = 0.0f;
		for (int k = 0; k < 4; ++k)
			fSum += rgPoint[k] * pThis->m_Value.m[k][c];
		rgResult[c] = fSum;
	}
	pState->ReturnVector3D(CVector3D(rgResult[0], rgResult[1], rgResult[2]));
	return true;
}

bool FunctionMatrixGetElementAt(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	int iIndex;
	if (!pThis || !CheckIndex(pState, 0, 16, iIndex))
		return false;
	// GetData exposes the sixteen elements as one flat array, indexed only after CheckIndex
	// accepts the index.
	pState->ReturnNumber(pThis->m_Value.GetData()[iIndex]);
	return true;
}

bool FunctionMatrixSetElementAt(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	int iIndex;
	float fValue;
	if (!pThis || !CheckIndex(pState, 0, 16, iIndex) || !pState->CheckNumber(1, fValue))
		return false;
	pThis->m_Value.GetData()[iIndex] = fValue;
	return true;
}

bool FunctionMatrixGetVector3(CNativeState* pState, int, void* pUserData)
{
	CMatrixValue* pThis = GetThisMatrix(pState, pUserData);
	int iRow;
	if (!pThis || !CheckIndex(pState, 0, 4, iRow))
		return false;
	// For an affine matrix, row 3 yields its translation.
	const float* pRow = pThis->m_Value.m[iRow];
	pState->ReturnVector3D(CVector3D(pRow[0], pRow[1], pRow[2]));
	return true;
}

template<int ROW, int COLUMN>
void AddElementProperty(ReflectedClass* pClass)
{
	// The name is 'm' plus 1-based row and column: ROW 3 with COLUMN 0 gives "m41", the X
	// translation.
	const char szName[] = {'m', static_cast<char>('1' + ROW), static_cast<char>('1' + COLUMN), '\0'};
	pClass->AddProperty(pClass, szName, ARGUMENT_FLOAT, FunctionMatrixGetElement<ROW, COLUMN>, FunctionMatrixSetElement<ROW, COLUMN>);
}

template<int ROW>
void AddRowProperties(ReflectedClass* pClass)
{
	AddElementProperty<ROW, 0>(pClass);
	AddElementProperty<ROW, 1>(pClass);
	AddElementProperty<ROW, 2>(pClass);
	AddElementProperty<ROW, 3>(pClass);
}

} // namespace

ReflectedClass* RegisterMatrixClass(ReflectedNamespace* pNamespace)
{
	// NewClass with this name also fills the namespace's matrix slot used for unboxing. Every
	// member gets pClass as user data so GetThisMatrix can check 'this'.
	ReflectedClass* pClass = pNamespace->NewClass("Matrix4x4");
	pClass->RegisterConstructor("t", FunctionMatrixConstruct, pClass,
		"(): An identity matrix");
	AddRowProperties<0>(pClass);
	AddRowProperties<1>(pClass);
	AddRowProperties<2>(pClass);
	AddRowProperties<3>(pClass);
	pClass->RegisterFunction("setIdentity", "t", FunctionMatrixSetIdentity, pClass,
		"(): Makes this the identity matrix");
	pClass->RegisterFunction("setTranslate", "tv", FunctionMatrixSetTranslate, pClass,
		"(Vec3 offset): Makes this a translation");
	pClass->RegisterFunction("setScale", "tv", FunctionMatrixSetScale, pClass,
		"(Vec3 scale): Makes this a scaling");
	pClass->RegisterFunction("setRotateX", "tf", FunctionMatrixSetRotateAxis<RotationX>, pClass,
		"(number angle): Makes this a rotation about the X axis (radians)");
	pClass->RegisterFunction("setRotateY", "tf", FunctionMatrixSetRotateAxis<RotationY>, pClass,
		"(number angle): Makes this a rotation about the Y axis (radians)");
	pClass->RegisterFunction("setRotateZ", "tf", FunctionMatrixSetRotateAxis<RotationZ>, pClass,
		"(number angle): Makes this a rotation about the Z axis (radians)");
	pClass->RegisterFunction("setRotate", "tv", FunctionMatrixSetRotate, pClass,
		"(Vec3 angles): Makes this a rotation about the three axes (radians)");
	// In masks 't' is 'this' and a trailing '*' admits further arguments; CalcArgumentCount stops
	// at the '*', so setMultiply counts 2 and multiply counts 1.
	pClass->RegisterFunction("setMultiply", "txx*", FunctionMatrixSetMultiply, pClass,
		"(Matrix4x4 first, Matrix4x4 second, ...Matrix4x4 more): Makes this the product of the matrices");
	pClass->RegisterFunction("multiply", "tx*", FunctionMatrixMultiply, pClass,
		"(Matrix4x4 other, ...Matrix4x4 more): Multiplies this by the matrices");
	pClass->RegisterFunction("setInverse", "tx", FunctionMatrixSetInverse, pClass,
		"(Matrix4x4 matrix): Makes this the inverse of the matrix");
	pClass->RegisterFunction("transformCoordinate", "tv", FunctionMatrixTransformCoordinate, pClass,
		"(Vec3 point) -> Vec3: The point transformed by this matrix");
	pClass->RegisterFunction("getElement", "ti", FunctionMatrixGetElementAt, pClass,
		"(integer index) -> number: The element at an index from 0 to 15");
	pClass->RegisterFunction("setElement", "tif", FunctionMatrixSetElementAt, pClass,
		"(integer index, number value): Sets the element at an index from 0 to 15");
	pClass->RegisterFunction("getVector3", "ti", FunctionMatrixGetVector3, pClass,
		"(integer row) -> Vec3: The first three elements of a row (0 to 3)");
	return pClass;
}

} // namespace Vantor3D

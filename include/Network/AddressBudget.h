// A per-address budget in a fixed table: each IPv4 address draws from a bucket that
// refills at a steady rate. The table never grows, so a flood from millions of
// (spoofed) addresses costs a hash and a compare per datagram and no memory; two
// addresses that share a bucket share its budget, which only errs on the strict side.
// Not thread-safe: one owner thread, or the owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantor3D
{

class CAddressBudget
{
public:
	// `perSecond` units refill each second, up to `burst`; a budget of 0 refuses nothing.
	CAddressBudget(size_t buckets, double perSecond, double burst);

	void Configure(double perSecond, double burst);
	// Takes `cost` units from the address's bucket at `nowMs`; false (nothing taken) when
	// the bucket holds less.
	bool Take(uint32_t address, double cost, uint64_t nowMs);
	bool IsUnlimited() const { return m_dPerSecond <= 0.0; }

private:
	struct tBucket
	{
		double m_dLevel = 0.0;
		uint64_t m_ullUpdatedMs = 0;
		bool m_bUsed = false;
	};

	tBucket& Find(uint32_t address);

	std::vector<tBucket> m_Buckets;
	double m_dPerSecond;
	double m_dBurst;
};

// One bucket for everyone: a total budget, for example reply bytes per second.
class CTotalBudget
{
public:
	CTotalBudget(double perSecond, double burst) : m_dPerSecond(perSecond), m_dBurst(burst), m_dLevel(burst) {}

	void Configure(double perSecond, double burst);
	bool Take(double cost, uint64_t nowMs);

private:
	double m_dPerSecond;
	double m_dBurst;
	double m_dLevel;
	uint64_t m_ullUpdatedMs = 0;
};

} // namespace Vantor3D

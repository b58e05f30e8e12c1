// Deathmatch: players spawn in the arena, score a point for each kill and respawn
// after a short delay; the first to reach the kill limit wins the round, and a new
// round starts a few seconds later.
//   /kills           your kills this round
//   /top             the leaders of this round
//   /crate           a crate (an object element) where you stand; your previous one goes
// A client script may ask for the standings with the network event
// "deathmatch:standings" and is answered with the same event: the kill limit and an
// array of each player's name and kills, leader first.

const KILL_LIMIT = 10;
const RESPAWN_DELAY_MS = 2000;
const ROUND_PAUSE_MS = 5000;

local PLAYER_MODEL = "player";
local SPAWN_POINTS = [
	{ position = Vec3(40, 40, 3), heading = 0.0 },
	{ position = Vec3(52, 40, 3), heading = PI / 2 },
	{ position = Vec3(52, 52, 3), heading = PI },
	{ position = Vec3(40, 52, 3), heading = -PI / 2 },
];

local COLOUR_INFO = toColour(120, 200, 255);
local COLOUR_SCORE = toColour(255, 220, 90);
local COLOUR_ERROR = toColour(255, 80, 80);

// Kills and crates by client slot; the round is paused between its end and the next.
local kills = {};
local crates = {};
local roundPaused = false;

local function spawn(client) {
	local point = SPAWN_POINTS[rand() % SPAWN_POINTS.len()];
	spawnPlayer(client, point.position, point.heading, PLAYER_MODEL);
}

local function standings() {
	local rows = [];
	foreach (slot, count in kills) {
		local client = getClient(slot);
		if (client != null)
			rows.append({ name = client.name, kills = count });
	}
	rows.sort(@(a, b) b.kills <=> a.kills);
	return rows;
}

local function removeCrate(client) {
	if (client.index in crates) {
		local crate = crates[client.index];
		delete crates[client.index];
		if (crate.id != INVALID_NETWORK_ID)
			destroyElement(crate);
	}
}

local function startRound() {
	foreach (slot, count in kills)
		kills[slot] = 0;
	roundPaused = false;
	foreach (client in getClients()) {
		if (client.index in kills)
			spawn(client);
	}
	message("A new deathmatch round begins: first to " + KILL_LIMIT + " kills wins.", COLOUR_SCORE);
}

local function scoreKill(killerClient) {
	kills[killerClient.index] += 1;
	local count = kills[killerClient.index];
	if (count < KILL_LIMIT)
		return messageClient("Kill! You have " + count + " of " + KILL_LIMIT + ".", killerClient, COLOUR_SCORE);
	roundPaused = true;
	message(killerClient.name + " wins the round with " + count + " kills!", COLOUR_SCORE);
	setTimeout(startRound, ROUND_PAUSE_MS);
}

addEventHandler("OnPlayerJoined", function (event, client) {
	kills[client.index] <- 0;
	// Another game mode running beside this one may have spawned the player already.
	if (client.player == null)
		spawn(client);
	messageClient("Deathmatch: first to " + KILL_LIMIT + " kills wins. /kills, /top, /crate.", client, COLOUR_INFO);
});

addEventHandler("OnPlayerQuit", function (event, client, reason) {
	removeCrate(client);
	if (client.index in kills)
		delete kills[client.index];
});

addEventHandler("OnPedDeath", function (event, ped, killer) {
	local victim = getClientFromPlayerElement(ped);
	local killerClient = killer != null ? getClientFromPlayerElement(killer) : null;
	if (killerClient != null && killerClient != victim && !roundPaused && killerClient.index in kills)
		scoreKill(killerClient);
	if (victim == null)
		return;
	setTimeout(function () {
		// The victim may have left meanwhile.
		if (getClient(victim.index) == victim && !roundPaused)
			spawn(victim);
	}, RESPAWN_DELAY_MS);
});

addCommandHandler("kills", function (command, parameters, client) {
	local count = client.index in kills ? kills[client.index] : 0;
	messageClient("Your kills: " + count + " of " + KILL_LIMIT, client, COLOUR_INFO);
});

addCommandHandler("top", function (command, parameters, client) {
	local rows = standings();
	local text = "";
	foreach (i, row in rows) {
		if (i == 3)
			break;
		text += (i > 0 ? ", " : "") + row.name + " " + row.kills;
	}
	messageClient("Leaders: " + (text == "" ? "nobody yet" : text), client, COLOUR_INFO);
});

addCommandHandler("crate", function (command, parameters, client) {
	local player = client.player;
	if (player == null)
		return messageClient("You have not spawned yet.", client, COLOUR_ERROR);
	removeCrate(client);
	local crate = game.createObject("crate", player.position, Vec3(0, 0, player.heading));
	crate.dimension = player.dimension;
	crates[client.index] <- crate;
	messageClient("Your crate is ready (object " + crate.id + ").", client, COLOUR_INFO);
});

addNetworkHandler("deathmatch:standings", function (client) {
	local rows = [];
	foreach (row in standings()) {
		rows.append(row.name);
		rows.append(row.kills);
	}
	triggerNetworkEvent("deathmatch:standings", client, KILL_LIMIT, rows);
});

print("deathmatch: ready (first to " + KILL_LIMIT + " kills)");

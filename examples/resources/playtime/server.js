// How long each player has been on the server: the JavaScript counterpart of the Lua
// examples. /playtime tells a player their own time; typed on the console (or the remote
// console) it lists everyone's.
"use strict";

const COLOUR_INFO = 0xFF80C0FF;

// Slot -> the time the player joined, in milliseconds.
const joinedAt = new Map();

function describe(milliseconds) {
	const seconds = Math.floor(milliseconds / 1000);
	const minutes = Math.floor(seconds / 60);
	const hours = Math.floor(minutes / 60);
	if (hours > 0)
		return `${hours} h ${minutes % 60} min`;
	if (minutes > 0)
		return `${minutes} min ${seconds % 60} s`;
	return `${seconds} s`;
}

function playedBy(client) {
	if (!joinedAt.has(client.index))
		joinedAt.set(client.index, Date.now());
	return Date.now() - joinedAt.get(client.index);
}

addEventHandler("OnPlayerJoin", (event, client) => {
	joinedAt.set(client.index, Date.now());
});

addEventHandler("OnPlayerQuit", (event, client, reason) => {
	console.log(`playtime: ${client.name} played ${describe(playedBy(client))}`);
	joinedAt.delete(client.index);
});

addCommandHandler("playtime", (command, parameters, client) => {
	// Commands from the command file or another script have nobody to answer.
	if (client === null)
		return;
	if (!client.console) {
		messageClient(`You have played ${describe(playedBy(client))}.`, client, COLOUR_INFO);
		return;
	}
	const lines = getClients().map((other) => `${other.name}: ${describe(playedBy(other))}`);
	messageClient(lines.length > 0 ? lines.join(", ") : "Nobody is playing.", client);
});

console.log("playtime: ready");

-- Runs in the game client: draws the scores that the server keeps in each client's data.
local logo = "scoreboard.png"

addEventHandler("OnDrawnHUD", function(event)
	local y = 200
	for _, client in ipairs(getClients()) do
		local score = client:getData("score") or 0
		drawText(client.name .. ": " .. tostring(score), 20, y)
		y = y + 16
	end
	drawImage(logo, 20, 160)
end)

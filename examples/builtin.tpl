%filename by %playername

Map:     %mapname (%bspname)
Skill:   %skill
Kills:   %kills/%totalkills
Secrets: %secrets/%totalsecrets
Time:    %time

Start item: %startitem
End item  : %enditem

Start inventory:
%startinv

End inventory:
%endinv


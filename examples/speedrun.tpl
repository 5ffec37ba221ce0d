== %filename ==
Runner:  %playername
Map:     %mapname (%bspname), %skill
Time:    %time
Kills:   %kills of %totalkills
Secrets: %secrets of %totalsecrets
Weapon at the end:
%invitems{atype,armor,screens,shields,weapon}%invformat{%weapon[7:  Blaster,8:  Shotgun,9:  Super Shotgun,10:  Machinegun,11:  Chaingun,12:  Grenades,13:  Grenade Launcher,14:  Rocket Launcher,15:  HyperBlaster,16:  Railgun,17:  BFG10K,  none]}%endinv


%filename	%mapname (%bspname)	%skill	%kills/%totalkills kills	%secrets/%totalsecrets secrets	%playtime

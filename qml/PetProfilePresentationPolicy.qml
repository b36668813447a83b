import QtQml

// Which pet profiles the pet home page can present. A profile is a map with "id", "name",
// "avatarStatus" and, once known, "presentationReady". Pure functions of their arguments.
QtObject {
    function statusOf(profile) {
        return String(profile && profile.avatarStatus !== undefined ? profile.avatarStatus : "").trim().toLowerCase()
    }

    function idOf(profile) {
        return String(profile && profile.id !== undefined ? profile.id : "").trim()
    }

    // Present with "presentationReady": exactly its truth; without it, only a failed pet (its
    // failure panel needs no package).
    function isReady(profile) {
        if (!profile)
            return false
        if (profile.presentationReady !== undefined && profile.presentationReady !== null)
            return profile.presentationReady === true
        return statusOf(profile).indexOf("failed") >= 0
    }

    function firstReady(profiles, fallback) {
        const list = profiles || []
        for (let i = 0; i < list.length; ++i) {
            if (isReady(list[i]))
                return list[i]
        }
        return isReady(fallback) ? fallback : ({})
    }

    function firstPendingGeneration(profiles) {
        const list = profiles || []
        for (let i = 0; i < list.length; ++i) {
            const status = statusOf(list[i])
            if (idOf(list[i]) !== "" && !isReady(list[i])
                    && (status === "generating" || status === "priority" || status === "priority_ready"))
                return list[i]
        }
        return ({})
    }

    function hasPendingGeneration(profiles) {
        return idOf(firstPendingGeneration(profiles)) !== ""
    }

    function pendingGenerationName(profiles, fallback) {
        const pending = firstPendingGeneration(profiles)
        const name = String(pending.name !== undefined ? pending.name : "").trim()
        return name !== "" ? name : fallback
    }

    // The ready profiles other than the selected one, in order, at most `maximum`.
    function choices(profiles, selectedPetId, maximum) {
        const result = []
        const list = profiles || []
        const selected = String(selectedPetId || "").trim()
        for (let i = 0; i < list.length && result.length < maximum; ++i) {
            const id = idOf(list[i])
            if (id !== "" && id !== selected && isReady(list[i]))
                result.push(list[i])
        }
        return result
    }
}

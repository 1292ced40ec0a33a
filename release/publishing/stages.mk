# The publishing step's stages and goals (README.md beside this file). Included after the
# channels' stages, whose lists it reads.
tools.publish := gnupg gpgv sqv git make python3-yaml dpkg-dev msitools

# SHA256SUMS, of every file the stages put in dist/, once they all have; each channel names its
# stages that do (dist_stages).
release_stages += $(stamps)/sums
$(stamps)/sums: $(dist_stages) | $(stamps)
	$(start)
	bash release/publishing/write-sha256.sh --sums $(dist)
	$(finish)

# The publishing step tried with throwaway keys on the release as made, in clones of this
# checkout, two versions into one published tree.
release_stages += $(stamps)/publish-test
$(stamps)/publish-test: $(stamps)/sums
	$(start)
	python3 release/publishing/publish_test.py $(dist) .
	$(finish)

# The publishing step, run by the releaser after the release has passed, which it never runs
# again: it refuses a release without its record, or of another commit. It starts with the check
# of SITE as fetched (check-site), and its parts prepare the new published tree beside SITE, in
# $(staged): publish-prepare copies SITE there, with the KEYS to publish, publish-files lays the
# release's files out in $(staged)/$(release_version)/, each channel adds its own part
# (publish_parts), and publish-place puts the tree in SITE's place once they have all passed,
# the new tree has passed the same check, and it holds every file of SITE but those that a
# publish changes by design, which each channel names (site_changes). The top-level names that
# each channel owns in SITE are site_entries, and its part of the check (check_site_parts) a
# function of the tree's folder.
ifneq ($(word 2,$(SITE)),)
$(error SITE names a folder whose path has white space, which make cannot pass whole: move it, \
  or name it through a link to its parent folder)
endif
staged = $(if $(SITE),$(abspath $(SITE)).publishing)
release_version = $(call required,bash release/publishing/record.sh version $(stamps) $(dist))
# The releaser's explicit acts, which the channels' scripts read from the environment: what was
# signed by a revoked key and is to be signed anew (versions, apt, install.sh), and a move of
# ADDRESS.
export SIGN_ANEW NEW_ADDRESS
site_changes += KEYS */SHA256SUMS.asc
# $(call check_site,FOLDER,MODE): the check of the published tree FOLDER, publishing's own part
# and each channel's; MODE as publish.sh check reads it.
check_site = bash release/publishing/publish.sh check "$1" $2 $(site_entries) \
  $(foreach part,$(check_site_parts),&& $(call $(part),$1))

.PHONY: check-site publish-check publish-site-check publish-prepare publish-files publish-place
check-site:
	$(call check_site,$(SITE),published)
publish: publish-place
publish-check:
	bash release/publishing/record.sh check $(stamps) $(dist)
publish-site-check:
	$(call check_site,$(SITE),fetched)
publish-prepare: publish-check publish-site-check
	bash release/publishing/publish.sh prepare "$(SITE)" "$(ADDRESS)" "$(KEYS)" KEYS "$(staged)" \
	  publish
publish-files: publish-prepare
	bash release/publishing/publish.sh files "$(staged)" "$(KEYS)" "$(staged)/KEYS" $(dist) \
	  $(release_version)
publish-place: publish-files $(publish_parts)
	$(call check_site,$(staged),prepared)
	bash release/publishing/publish.sh place "$(SITE)" "$(staged)" $(site_changes:%='%')

# A changed KEYS published between releases: SITE/KEYS, each version's SHA256SUMS that its
# signature no longer verifies against signed anew, and each channel's part that carries the keys
# (publish_keys_parts), signed anew, from a checkout whose tracked files are unchanged and whose
# commit follows the newest published version's tag.
.PHONY: publish-keys-check publish-keys-prepare publish-keys-place
publish-keys: publish-keys-place
publish-keys-check: publish-site-check
	version=$$(bash release/publishing/publish.sh newest "$(SITE)"); \
	  bash release/publishing/record.sh follows "$$version"
publish-keys-prepare: publish-keys-check
	bash release/publishing/publish.sh prepare "$(SITE)" "$(ADDRESS)" "$(KEYS)" KEYS "$(staged)" \
	  publish-keys
publish-keys-place: publish-keys-prepare $(publish_keys_parts)
	$(call check_site,$(staged),prepared)
	bash release/publishing/publish.sh place "$(SITE)" "$(staged)" $(site_changes:%='%')

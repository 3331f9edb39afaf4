-- A database role for one station of the centre, on the shared PostgreSQL database.
--
-- A station stores each finished test and reads the tests back; its operator corrects a test's
-- registration number (CarNumber), VIN and vehicle category (its verdict follows) and marks a
-- test deleted (DeleteFlag: the row stays); each of these counts up the revision of the test's
-- document. A role made here may do that and nothing else: connect, read and add tests and the
-- station tables, change those columns, take the next test id. It may not DROP, ALTER, TRUNCATE or
-- DELETE anything, nor make tables, so a station's password or key in the wrong hands cannot
-- remove or rewrite what the centre has stored.
--
-- Run it with psql as a superuser (or as the tables' owner when it has CREATEROLE), connected to
-- the database that holds the tables, once per station; the station's role name is the variable
-- station:
--
--   psql -h db.centre.local -U postgres -d mirvane -v station=stand3 -f central-db.sql
--
-- The tables must be there first and up to date: made by `mirvane --create-database` under the
-- owner's role, or, for a database of an earlier release, brought up to date by a station that
-- connected once under the owner's role. A station under the role made here changes no schema:
-- it finds everything there and runs nothing.
--
-- The script may be run again for a station that has its role: it sets the role's table rights
-- to exactly these again. After a release that adds a station table, let the owner's station
-- connect once, add the table to the list below, and run it again for every station: until then
-- the stations' stores are refused (the station writes into every station table the database
-- has, in the test's one transaction) and the tests wait in the stations' outboxes.
--
-- Then give the role its password in psql, where it is sent hashed and never shows in a log:
--   \password stand3
-- or let it log in by its client certificate (CN=stand3) in pg_hba.conf:
--   hostssl mirvane stand3 0.0.0.0/0 cert

\set ON_ERROR_STOP on

\if :{?station}
\else
DO $$ BEGIN RAISE EXCEPTION 'no role name: psql -d DATABASE -v station=ROLE -f central-db.sql'; END $$;
\endif

SELECT NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'station') AS station_role_is_new \gset

BEGIN;

\if :station_role_is_new
CREATE ROLE :"station" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION;
\endif

GRANT CONNECT ON DATABASE :"DBNAME" TO :"station";
-- What every role may do by default and a station must not: make tables in the schema public
-- (servers before release 15 let every role do that) and temporary tables in the database.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE TEMPORARY ON DATABASE :"DBNAME" FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO :"station";

-- Exactly these rights, also for a role that had more.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM :"station";
REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM :"station";

-- Read and add rows: the tests, their axles and the station tables. A station table that a
-- release adds is added to this list (and the script run again for every station).
GRANT SELECT, INSERT ON TABLE
    Tests,
    Axles,
    -- the station tables
    TestTimes,
    Verdicts,
    TestDocuments,
    Recordings
TO :"station";

-- The operator's corrections in the list of tests, and the deleted mark.
GRANT UPDATE (CarNumber, VIN, DeleteFlag) ON TABLE Tests TO :"station";
-- The operator's choice of the vehicle category judges the test again: its verdict follows.
GRANT UPDATE (Category, Overall, Items) ON TABLE Verdicts TO :"station";
-- Each correction and the deletion go to the centre's system as the document's next revision.
GRANT UPDATE (Revision) ON TABLE TestDocuments TO :"station";

-- A new test's id.
GRANT USAGE ON SEQUENCE tests_id_seq TO :"station";

COMMIT;

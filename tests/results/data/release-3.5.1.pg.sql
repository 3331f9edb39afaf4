--
-- PostgreSQL database dump
--

\restrict viGwttgJNffsC5N7G8dpqH3mGhylEvAtvlM6c9QXWMDSbHw3yhUw9WawRfGeLrL

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: axles; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.axles (
    testid integer NOT NULL,
    axlenumber integer NOT NULL,
    staticweightl integer,
    staticweightr integer,
    dynamicweightl integer,
    dynamicweightr integer,
    resistl integer,
    resistr integer,
    ovalityl integer,
    ovalityr integer,
    ovalitybrakel integer,
    ovalitybraker integer,
    brakeworkl integer,
    brakeworkr integer,
    brakestopl integer,
    brakestopr integer,
    brakereservl integer,
    brakereservr integer,
    brakemaximbalancel integer,
    brakemaximbalancer integer,
    maxeffortpedall integer,
    maxeffortpedalr integer,
    minpml integer,
    minpmr integer,
    minpxl integer,
    minpxr integer,
    minpyl integer,
    minpyr integer,
    timebreakl integer,
    timebreakr integer,
    truckblockl integer,
    truckblockr integer,
    truckblockstopl integer,
    truckblockstopr integer,
    staticweightsum integer,
    resistsum integer,
    resistn integer,
    ovalitysum integer,
    brakeworksum integer,
    brakeworkn integer,
    maxeffortpedalsum integer,
    brakestopsum integer,
    brakestopn integer
);


--
-- Name: tests; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.tests (
    id integer NOT NULL,
    kalvexid integer,
    softwareversion character varying(10),
    verificationdate timestamp without time zone,
    ordernumber integer,
    testdtbegin timestamp without time zone,
    testdtend timestamp without time zone,
    axlecount integer,
    measureunit integer,
    vin character varying(17) DEFAULT ''::character varying,
    carnumber character varying(10) DEFAULT ''::character varying,
    cartype integer,
    kalvextype character varying(50),
    kalvexserial character varying(50),
    weight integer,
    brakeworktotal integer,
    brakestoptotal integer,
    brakeworkefficiency double precision,
    brakestopefficiency double precision,
    deleteflag boolean DEFAULT false NOT NULL
);


--
-- Name: tests_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.tests_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: tests_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.tests_id_seq OWNED BY public.tests.id;


--
-- Name: tests id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tests ALTER COLUMN id SET DEFAULT nextval('public.tests_id_seq'::regclass);


--
-- Data for Name: axles; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.axles (testid, axlenumber, staticweightl, staticweightr, dynamicweightl, dynamicweightr, resistl, resistr, ovalityl, ovalityr, ovalitybrakel, ovalitybraker, brakeworkl, brakeworkr, brakestopl, brakestopr, brakereservl, brakereservr, brakemaximbalancel, brakemaximbalancer, maxeffortpedall, maxeffortpedalr, minpml, minpmr, minpxl, minpxr, minpyl, minpyr, timebreakl, timebreakr, truckblockl, truckblockr, truckblockstopl, truckblockstopr, staticweightsum, resistsum, resistn, ovalitysum, brakeworksum, brakeworkn, maxeffortpedalsum, brakestopsum, brakestopn) FROM stdin;
1	1	495	346	490	352	22	30	3	1	10	24	326	183	65535	65535	40	5	18	20	241	511	97	65	24	46	56	6	327	312	65535	65535	65535	65535	841	52	27	4	509	44	752	65534	0
1	2	465	440	478	440	32	26	4	19	25	3	372	246	139	154	9	27	19	9	378	313	78	3	75	2	22	27	555	295	65535	65535	65535	65535	905	58	19	23	618	34	691	293	10
\.


--
-- Data for Name: tests; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.tests (id, kalvexid, softwareversion, verificationdate, ordernumber, testdtbegin, testdtend, axlecount, measureunit, vin, carnumber, cartype, kalvextype, kalvexserial, weight, brakeworktotal, brakestoptotal, brakeworkefficiency, brakestopefficiency, deleteflag) FROM stdin;
1	1000006	3.51	2026-03-15 00:00:00	20250101	2026-12-13 04:18:00	2026-12-13 04:18:00	2	0			0	Калвекс-3500	00042	1746	1127	293	0.645475372279496	0.16781214203894615	f
\.


--
-- Name: tests_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.tests_id_seq', 1, true);


--
-- Name: tests tests_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tests
    ADD CONSTRAINT tests_pkey PRIMARY KEY (id);


--
-- Name: axlestestid; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX axlestestid ON public.axles USING btree (testid, axlenumber);


--
-- Name: testsorderminute; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX testsorderminute ON public.tests USING btree (ordernumber, testdtbegin) WHERE (NOT deleteflag);


--
-- Name: teststestdtbegin; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX teststestdtbegin ON public.tests USING btree (testdtbegin);


--
-- Name: axles axles_testid_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.axles
    ADD CONSTRAINT axles_testid_fkey FOREIGN KEY (testid) REFERENCES public.tests(id);


--
-- PostgreSQL database dump complete
--

\unrestrict viGwttgJNffsC5N7G8dpqH3mGhylEvAtvlM6c9QXWMDSbHw3yhUw9WawRfGeLrL


// Field positions of Form 28, edition 2024-12.
import type { FormMap } from '../form_map';

const map: FormMap = {
  "format": 1,
  "pages": [
    {
      "w": 792,
      "h": 612
    },
    {
      "w": 595,
      "h": 842
    }
  ],
  "items": [
    {
      "id": "company_name",
      "key": "company.name",
      "page": 1,
      "kind": "text",
      "x": 396,
      "y": 120,
      "w": 500,
      "align": "center",
      "transform": {
        "upper": true
      }
    },
    {
      "id": "registration_number",
      "key": "company.registration_number",
      "page": 1,
      "kind": "comb",
      "x": 60,
      "y": 170,
      "cells": 8,
      "pitch": 18,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "made_up_to",
      "key": "company.return_date",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 170,
      "w": 140,
      "transform": {
        "date": "DD/MM/YYYY"
      }
    },
    {
      "id": "registered_office",
      "key": "company.address.street",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 210,
      "w": 670
    },
    {
      "id": "office_town",
      "key": "company.address.town",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 240,
      "w": 300
    },
    {
      "id": "secretary",
      "key": "company.secretary.name",
      "page": 1,
      "kind": "text",
      "x": 420,
      "y": 240,
      "w": 310
    },
    {
      "id": "share_capital",
      "key": "company.share_capital",
      "page": 1,
      "kind": "text",
      "x": 730,
      "y": 290,
      "w": 150,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "shares_issued",
      "key": "company.shares_issued",
      "page": 1,
      "kind": "text",
      "x": 520,
      "y": 290,
      "w": 100,
      "align": "right"
    },
    {
      "id": "directors",
      "key": "company.directors",
      "page": 1,
      "kind": "repeat",
      "x": 60,
      "y": 350,
      "rows": 6,
      "rowHeight": 28,
      "items": [
        {
          "id": "name",
          "key": "name",
          "page": 1,
          "kind": "text",
          "x": 60,
          "y": 0,
          "w": 240,
          "transform": {
            "upper": true
          }
        },
        {
          "id": "address",
          "key": "address",
          "page": 1,
          "kind": "text",
          "x": 310,
          "y": 0,
          "w": 260
        },
        {
          "id": "nationality",
          "key": "nationality",
          "page": 1,
          "kind": "text",
          "x": 580,
          "y": 0,
          "w": 90
        },
        {
          "id": "appointed",
          "key": "appointed",
          "page": 1,
          "kind": "text",
          "x": 680,
          "y": 0,
          "w": 80,
          "transform": {
            "date": "DD/MM/YY"
          }
        }
      ]
    },
    {
      "id": "shareholders",
      "key": "company.shareholders",
      "page": 2,
      "kind": "repeat",
      "x": 50,
      "y": 160,
      "rowHeight": 26,
      "items": [
        {
          "id": "name",
          "key": "name",
          "page": 2,
          "kind": "text",
          "x": 50,
          "y": 0,
          "w": 250
        },
        {
          "id": "shares",
          "key": "shares",
          "page": 2,
          "kind": "text",
          "x": 420,
          "y": 0,
          "w": 90,
          "align": "right"
        },
        {
          "id": "class",
          "key": "class",
          "page": 2,
          "kind": "text",
          "x": 440,
          "y": 0,
          "w": 100
        }
      ]
    },
    {
      "id": "form_code",
      "key": "company.registration_number",
      "page": 2,
      "kind": "text",
      "x": 545,
      "y": 60,
      "w": 60,
      "align": "right",
      "transform": {
        "constant": "FORM 28"
      }
    },
    {
      "id": "signatory",
      "key": "company.secretary.name",
      "page": 2,
      "kind": "text",
      "x": 50,
      "y": 720,
      "w": 250
    },
    {
      "id": "signed_on",
      "key": "company.return_date",
      "page": 2,
      "kind": "text",
      "x": 360,
      "y": 720,
      "w": 150,
      "transform": {
        "date": "YYYYMMDD"
      }
    }
  ]
};

export default map;
